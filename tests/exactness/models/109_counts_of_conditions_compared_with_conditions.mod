// Counts whose terms compare a condition with a number or with another condition: each term
// holds by the conditions' values, 0 or 1, in that term.
range I = 1..3;
dvar int z[I] in 0..2;
dvar int y[I] in 0..2;
maximize z[1] + 2 * y[2] - z[3] - y[3];
subject to {
  sum(i in I) ((z[i] >= 1) == 1) >= 2;
  forall(k in 1..2) sum(i in I) ((y[i] >= k) == (z[i] >= k)) >= 2;
  sum(i in I) ((z[i] >= 1) + (y[i] >= 1) >= 2) <= 1;
}
