// A count of satisfied comparisons equal to a constant.
range I = 1..3;
dvar int x[I] in 0..3;
maximize sum(i in I) x[i];
subject to {
  sum(i in I) (x[i] >= 1) == 1;
}
