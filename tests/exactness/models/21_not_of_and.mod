// Negated conjunction of boolean atoms.
dvar boolean b1;
dvar boolean b2;
dvar boolean b3;
maximize b1 + b2 + b3;
subject to {
  !(b1 == 1 && b2 == 1);
  !(b2 == 1 && b3 == 1);
}
