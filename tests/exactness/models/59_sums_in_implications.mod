// Sums, data weights, products with constants and negation on either side of an
// implication: each side is read as any linear expression of the model.
range I = 1..3;
int w[I] = [2, 1, 3];
dvar int v[I] in 0..2;
dvar boolean b;
dvar boolean c;
maximize sum(i in I) v[i] + 3*b + 2*c;
subject to {
  b == 1 => sum(i in I) v[i] <= 3;
  sum(i in I) w[i] * v[i] >= 8 => c == 0;
  c == 1 => 2*v[1] - v[3] >= 1;
  b == 0 => -v[2] >= -1;
  sum(i in I : i != 2) v[i] == 4 => b == 0;
}
