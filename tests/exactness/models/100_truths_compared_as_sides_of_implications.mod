// Comparisons whose operands are truths, as sides of implications: the outer comparison is
// the side, its operands truths valued 0 or 1, one group of variables for each.
dvar int x[1..4] in 0..3;
dvar int y[1..4] in 0..3;
dvar boolean b[1..4];
maximize sum(k in 1..4) (x[k] + y[k] - 10 * b[k]);
subject to {
  x[1] >= 1 => (y[1] >= 1) == 0;
  b[2] == 0 => (x[2] >= 1) < (y[2] >= 3);
  b[3] == 0 => (x[3] <= 2) == false;
  (x[4] >= 1) != (y[4] >= 3) => b[4] == 1;
}
