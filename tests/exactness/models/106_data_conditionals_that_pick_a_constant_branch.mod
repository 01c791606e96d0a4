// A conditional over data whose chosen branch holds no decision variable: the statement is
// still one the solver takes, true or false by the data.
int p = 2;
dvar int z in 0..2;
dvar int w in 0..3;
maximize z + w + (p >= 1 ? 4 : z);
subject to {
  (p >= 0 ? 1 : z) <= 3;
  (p <= 0 ? z : 1) + w <= 3;
}
