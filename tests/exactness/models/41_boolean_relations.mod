// Order relations between boolean variables.
dvar boolean b1;
dvar boolean b2;
dvar boolean b3;
maximize 2*b1 + 2*b3 - 3*b2;
subject to {
  b1 <= b2;
  b2 >= b3;
}
