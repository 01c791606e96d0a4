// An implication used as an operand of a disjunction.
dvar boolean b1;
dvar boolean b2;
dvar boolean b3;
minimize b2 + 3*b3 - 2*b1;
subject to {
  (b1 == 1 => b2 == 1) || b3 == 1;
}
