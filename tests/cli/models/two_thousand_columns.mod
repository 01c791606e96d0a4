range I = 1..2000;
dvar float+ x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= 1;
}
