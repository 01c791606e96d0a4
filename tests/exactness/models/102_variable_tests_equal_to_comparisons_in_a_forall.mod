// A tree of variable tests equal to a comparison, in a forall: it is a comparison of two
// truths for each combination, not a test of the tree against a literal.
dvar int x in 0..2;
dvar int z[1..2] in 0..2;
dvar boolean c;
dvar int u in 0..2;
dvar int w[1..2] in 0..2;
dvar boolean p;
dvar boolean q;
maximize x + u - w[1] - w[2];
subject to {
  forall(i in 1..2) (!c) == (z[i] <= x);
  forall(i in 1..2) (p == 1 && q == 0) == (w[i] >= u);
}
