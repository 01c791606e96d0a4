// Four pairwise different values among three: infeasible.
range I = 1..4;
dvar int x[I] in 1..3;
minimize sum(i in I) x[i];
subject to {
  forall(i in I, j in I : i < j) x[i] != x[j];
}
