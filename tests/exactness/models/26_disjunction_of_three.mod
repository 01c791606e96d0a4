// Disjunctions of three comparisons, mixed with a boolean atom.
dvar int x in 0..3;
dvar int y in 0..3;
dvar boolean b;
minimize x + y + 3*b;
subject to {
  x >= 2 || y >= 3 || b == 1;
  x + y >= 1 || b == 1 || x - y >= 2;
}
