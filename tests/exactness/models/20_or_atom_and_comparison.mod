// Disjunction of a boolean atom and an integer comparison.
dvar boolean b;
dvar int x in 0..4;
minimize 4*b + x;
subject to {
  b == 1 || x >= 3;
}
