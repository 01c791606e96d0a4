// A count of comparisons between variables, with a filter.
range I = 1..3;
dvar int x[I] in 0..3;
minimize sum(i in I) x[i];
subject to {
  sum(i in I : i < 3) (x[i] + 1 <= x[i+1]) >= 2;
}
