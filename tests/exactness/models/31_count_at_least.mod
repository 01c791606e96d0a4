// A count of satisfied comparisons at least a constant.
range I = 1..4;
dvar int x[I] in 0..3;
minimize sum(i in I) x[i];
subject to {
  sum(i in I) (x[i] >= 2) >= 2;
}
