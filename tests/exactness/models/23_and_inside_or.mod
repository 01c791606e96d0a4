// A conjunction inside a disjunction.
dvar boolean b1;
dvar boolean b2;
dvar boolean b3;
minimize 3*b3 + b1 - b2 + 1;
subject to {
  (b1 == 1 && b2 == 0) || b3 == 1;
}
