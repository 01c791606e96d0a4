// An integer variable equal to the truth of a count: it can only be 0 or 1.
range I = 1..3;
dvar int x[I] in 0..2;
dvar int y in 0..3;
maximize 2*y - sum(i in I) x[i];
subject to {
  y == (sum(i in I) (x[i] >= 1) >= 1);
  y == (sum(i in I) (x[i] >= 1) > 0.5);
}
