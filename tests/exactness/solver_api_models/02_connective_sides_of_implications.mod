// Implications whose sides are built of and, or and not: each side is one binary tied to
// its comparisons and literals, and the implication one row between the two.
dvar boolean a;
dvar boolean b;
dvar int x in 0..4;
dvar int y in 0..4;
maximize 3*x + 2*y + a + b;
subject to {
  (a == 1 && x >= 3) => (y <= 2 || b == 0);
  !(x == y) => a == 1;
  (x > 2 || y < 1) => !(b == 1 && y >= 4);
}
