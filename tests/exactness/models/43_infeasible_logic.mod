// An implication that cannot hold: infeasible.
dvar boolean b;
dvar int x in 0..4;
minimize x;
subject to {
  b == 1 => x >= 3;
  b == 1;
  x <= 2;
}
