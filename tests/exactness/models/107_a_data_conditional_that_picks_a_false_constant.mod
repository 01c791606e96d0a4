// A conditional over data that picks a branch without decision variables, which breaks the
// statement: the model is infeasible.
int p = 2;
dvar int z in 0..2;
maximize z;
subject to {
  (p >= 0 ? 5 : z) <= 3;
}
