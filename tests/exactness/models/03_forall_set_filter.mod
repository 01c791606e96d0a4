// forall and sums over a string set with data-dependent filters.
{string} P = ...;
int cap[P] = ...;
dvar int x[P] in 0..3;
maximize sum(p in P) cap[p] * x[p];
subject to {
  forall(p in P : cap[p] > 2) x[p] <= 1;
  sum(p in P : cap[p] <= 2) x[p] <= 4;
  forall(p in P, q in P : p != q) x[p] + x[q] <= 5;
}
