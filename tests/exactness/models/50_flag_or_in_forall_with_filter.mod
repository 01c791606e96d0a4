// Disjunctions in a filtered forall over pairs, comparing different variables.
range I = 1..3;
dvar int x[I] in 0..2;
maximize sum(i in I) x[i];
subject to {
  forall(i in I, j in I : i < j) x[i] <= x[j] - 1 || x[j] <= x[i] - 1;
  x[1] + x[2] <= 3;
}
