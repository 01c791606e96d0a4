// forall over a range with filters, index arithmetic in linear rows, pairs i < j.
range I = 1..4;
dvar int x[I] in 0..3;
maximize sum(i in I) x[i];
subject to {
  forall(i in I : i >= 2) x[i] + x[i-1] <= 3;
  forall(i in I, j in I : i < j && j - i == 2) x[i] + x[j] >= 2;
}
