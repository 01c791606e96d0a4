// Implication: boolean false implies an upper bound on an integer.
dvar boolean b;
dvar int y in 0..5;
minimize 2*b - y;
subject to {
  b == 0 => y <= 2;
}
