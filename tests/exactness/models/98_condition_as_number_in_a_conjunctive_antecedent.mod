// A condition read as a number inside the second operand of an antecedent's conjunction.
dvar int x in 0..3;
dvar int y in 0..3;
dvar boolean b;
maximize 2*y - 10*b;
subject to {
  x >= 0 && (x >= 0) < y => b == 1;
}
