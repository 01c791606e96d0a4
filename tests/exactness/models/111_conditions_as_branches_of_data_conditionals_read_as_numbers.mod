// A conditional over data whose branches are conditions, used as a number: the branch the
// data pick stands in its place and is 1 when it holds, 0 when it fails, in a row, in a
// product and in the objective.
int p = 2;
int q = 0;
dvar int y[1..3] in 0..2;
dvar int z[1..3] in 0..2;
maximize sum(k in 1..3) (z[k] + y[k]) - 3 * (q >= 1 ? (y[3] >= 1) : (z[3] >= 2));
subject to {
  (p >= 1 ? (y[1] >= 1) : (z[1] >= 1)) == 0;
  (q >= 1 ? (y[2] >= 1) : (z[2] >= 2)) + (y[2] >= 2) <= 1;
  2 * (p >= 1 ? (z[3] >= 1) : y[3]) >= 1;
}
