// A comparison of conditions as the term of a sum: each term's conditions get their binaries
// inside the loop over the terms, for that term's values.
range I = 1..3;
dvar boolean b;
dvar int z[I] in 0..2;
dvar int y[I] in 0..2;
maximize sum(i in I) ((z[i] >= 1) != b) + sum(i in I) y[i] - sum(i in I) z[i];
subject to {
  forall(k in 1..2) sum(i in I) ((y[i] >= k) != b) <= 2;
  sum(i in I : i >= 2) ((y[i] <= 0) != (z[i] <= 1)) <= 1;
}
