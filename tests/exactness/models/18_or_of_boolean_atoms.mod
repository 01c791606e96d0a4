// Disjunction of boolean atoms.
dvar boolean b1;
dvar boolean b2;
minimize 2*b1 + 3*b2;
subject to {
  b1 == 1 || b2 == 1;
}
