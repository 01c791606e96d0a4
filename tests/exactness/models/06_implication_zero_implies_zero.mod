// Implications x == 0 => y == 0 for integers and for booleans.
dvar int x in 0..3;
dvar int y in 0..3;
dvar boolean b;
dvar boolean c;
maximize y + 2*c - x - b;
subject to {
  x == 0 => y == 0;
  b == 0 => c == 0;
}
