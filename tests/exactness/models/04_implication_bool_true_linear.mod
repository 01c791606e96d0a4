// Implication: boolean true implies a linear inequality over two variables.
dvar boolean b;
dvar int x in 0..5;
dvar int y in 0..5;
maximize x + y + 7*b;
subject to {
  b == 1 => x + y <= 4;
  x >= 2;
}
