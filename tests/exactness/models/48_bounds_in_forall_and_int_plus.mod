// Bounds written as statements, inside forall and on int+ variables.
range I = 1..3;
dvar int+ n;
dvar int x[I];
maximize n + sum(i in I) x[i];
subject to {
  n <= 3;
  forall(i in I) {
    x[i] >= -1;
    x[i] <= i;
  }
  n + x[3] <= 4;
}
