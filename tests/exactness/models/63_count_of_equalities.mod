// A count of equalities: each equality's truth is 1 whenever its sides are equal, so the
// count cannot be kept low by leaving the truths of equal sides at 0.
range I = 1..3;
dvar int x[I] in 0..4;
maximize sum(i in I) x[i];
subject to {
  sum(i in I) (x[i] == 3) <= 1;
  forall(i in I) x[i] <= 3;
}
