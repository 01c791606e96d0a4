// Equality links between integers and between booleans.
dvar int x in 0..3;
dvar int y in 0..4;
dvar int z in -3..6;
dvar boolean b1;
dvar boolean b2;
dvar boolean b3;
maximize z + b1 + 2*b3;
subject to {
  y == x + 1;
  z == 2*y - x - 1;
  b1 == b2;
  b1 + b2 + b3 == 2;
}
