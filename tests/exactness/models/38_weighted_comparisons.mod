// Weighted sums of comparisons against constants.
range I = 1..3;
int w[I] = [2, 3, 4];
dvar int x[I] in 0..3;
minimize sum(i in I) x[i];
subject to {
  sum(i in I) w[i] * (x[i] >= 2) >= 5;
  sum(i in I) 2 * (x[i] == 3) <= 2;
}
