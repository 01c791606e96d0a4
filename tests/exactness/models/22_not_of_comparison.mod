// Negated comparisons at statement level.
dvar int x in 0..4;
dvar int y in 0..4;
maximize x + 2*y;
subject to {
  !(x >= 2);
  !(y > 2);
  !(x == y);
}
