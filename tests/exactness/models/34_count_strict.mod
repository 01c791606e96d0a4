// Counts compared strictly with constants.
range I = 1..3;
dvar int x[I] in 0..3;
dvar int y[I] in 0..3;
minimize sum(i in I) (x[i] + y[i]);
subject to {
  sum(i in I) (x[i] <= 0) < 2;
  sum(i in I) (y[i] >= 3) > 1;
}
