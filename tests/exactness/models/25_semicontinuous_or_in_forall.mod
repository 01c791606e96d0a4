// Disjunctions inside forall: each value is zero or at least three.
range I = 1..3;
dvar int x[I] in 0..4;
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] == 0 || x[i] >= 3;
  sum(i in I) x[i] >= 5;
}
