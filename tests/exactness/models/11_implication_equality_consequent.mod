// Implication whose consequent equates two integers.
dvar boolean b;
dvar int x in 0..3;
dvar int y in 0..3;
maximize 4*b + x - y;
subject to {
  b == 1 => x == y;
}
