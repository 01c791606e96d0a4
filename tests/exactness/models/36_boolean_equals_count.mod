// Booleans equal to count thresholds, pushed both ways.
range I = 1..3;
dvar int x[I] in 0..3;
dvar int y[I] in 2..3;
dvar boolean b;
dvar boolean c;
maximize 5*b - sum(i in I) x[i] - 4*c - sum(i in I) y[i];
subject to {
  b == (sum(i in I) (x[i] >= 2) >= 2);
  c == (sum(i in I) (y[i] >= 3) > 0);
  y[1] == 3;
}
