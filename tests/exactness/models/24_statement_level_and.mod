// Conjunctions at statement level are separate statements.
dvar int x in 0..4;
dvar int y in 0..4;
dvar boolean b;
maximize x + y + b;
subject to {
  x >= 1 && y >= 2;
  b == 1 && x + y <= 5;
}
