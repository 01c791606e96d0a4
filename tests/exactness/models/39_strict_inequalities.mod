// Strict inequalities between integers and expressions.
dvar int x in 0..5;
dvar int y in 0..5;
dvar int z in 0..5;
minimize x + y + z;
subject to {
  x < y;
  x + y > 3;
  2*z - y < 1;
  z > x - 1;
}
