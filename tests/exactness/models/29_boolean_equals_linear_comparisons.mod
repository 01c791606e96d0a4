// Booleans equal to comparisons of linear expressions, an inequality and an equality.
dvar int x in 0..3;
dvar int y in 0..3;
dvar boolean p;
dvar boolean q;
maximize 3*p + 2*q - x - y;
subject to {
  p == (x + y <= 2);
  q == (x == y);
  x + y >= 1;
}
