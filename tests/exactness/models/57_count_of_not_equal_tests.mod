// Counts of != tests against numbers, both directions.
range I = 1..3;
dvar int x[I] in 0..3;
maximize sum(i in I) x[i];
subject to {
  sum(i in I) (x[i] != 3) >= 2;
  sum(i in I) (x[i] != 0) <= 2;
}
