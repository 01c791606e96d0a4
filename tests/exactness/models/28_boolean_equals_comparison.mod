// Booleans equal to comparisons: each flag must follow its comparison both ways.
dvar int x in 0..4;
dvar int y in 0..4;
dvar boolean b;
dvar boolean c;
minimize x - 5*b + 3*c + y;
subject to {
  b == (x >= 3);
  c == (y <= 1);
}
