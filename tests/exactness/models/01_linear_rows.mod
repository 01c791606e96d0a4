// Linear rows: an equality, both inequalities, terms on both sides, parentheses.
dvar int x in 0..4;
dvar int y in 0..4;
dvar int z in -2..2;
maximize 3*x + 2*y - z;
subject to {
  x + y + z == 5;
  2*x - y <= 3;
  x + 2 >= y - z;
  3 * (x - 1) <= 2 * y + 1;
}
