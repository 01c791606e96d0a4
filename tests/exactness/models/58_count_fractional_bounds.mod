// Counts against fractional bounds: more than 1.5 means at least 2, fewer than 2.5 at most 2.
range I = 1..4;
dvar int x[I] in 0..2;
maximize sum(i in I) x[i];
subject to {
  sum(i in I) (x[i] >= 1) > 1.5;
  sum(i in I) (x[i] >= 2) < 2.5;
  sum(i in I) (x[i] <= 0) >= 0.5;
}
