// Reified comparisons inside forall.
range I = 1..3;
dvar int x[I] in 0..3;
dvar boolean b[I];
maximize sum(i in I) (3*b[i] - x[i]);
subject to {
  forall(i in I) b[i] == (x[i] >= 2);
  x[1] >= 3;
}
