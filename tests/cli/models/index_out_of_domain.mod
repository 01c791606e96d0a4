range R = 1..3;
dvar float+ x[R];
minimize sum(i in R) x[i];
subject to {
  x[5] >= 1;
}
