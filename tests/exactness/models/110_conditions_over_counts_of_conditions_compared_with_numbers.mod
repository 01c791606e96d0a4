// A condition over a sum of conditions, compared with a number: where the number alone
// decides it (it always holds) no row is needed; otherwise it is the condition's 0/1
// column, fixed by the number.
dvar int y[1..4] in 0..1;
dvar int z[1..4] in 0..1;
range K = 1..3;
dvar int u[K] in 0..2;
maximize sum(k in 1..4) (z[k] + y[k]) + sum(k in K) u[k];
subject to {
  ((y[1] >= 1) + (z[1] >= 1) >= 2) > -1;
  ((y[2] >= 1) + (z[2] >= 1) >= 2) < 1;
  (sum(k in K) (u[k] >= 2) >= 3) <= 1;
  ((y[3] >= 1) - (z[3] >= 1) >= 1) >= 1;
  (sum(k in K) (u[k] >= 1) <= 1) != 0;
  (2 * (y[4] >= 1) + (z[4] <= 0) == 2) == true;
}
