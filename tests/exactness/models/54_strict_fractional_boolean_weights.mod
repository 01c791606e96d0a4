// A weighted boolean sum compared strictly, fractional weights reaching the bound.
range I = 1..3;
float W[I] = [1.5, 1.5, 4.5];
dvar boolean f[I];
maximize sum(i in I) f[i];
subject to {
  sum(i in I) W[i] * f[i] < 3;
}
