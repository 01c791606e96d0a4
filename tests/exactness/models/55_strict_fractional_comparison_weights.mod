// Weighted comparisons counted strictly, fractional weights reaching the bound.
range I = 1..3;
float W[I] = [1.5, 1.5, 4.5];
dvar int v[I] in 0..2;
maximize sum(i in I) v[i];
subject to {
  sum(i in I) W[i] * (v[i] >= 1) < 3;
}
