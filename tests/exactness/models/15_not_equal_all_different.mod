// != between integer variables: all different, pairs i < j.
range I = 1..3;
dvar int x[I] in 1..3;
minimize sum(i in I) i * x[i];
subject to {
  forall(i in I, j in I : i < j) x[i] != x[j];
}
