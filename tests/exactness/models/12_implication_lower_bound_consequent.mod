// Implication whose consequent is a lower bound.
dvar boolean b;
dvar int x in 0..4;
minimize x - 2*b;
subject to {
  b == 1 => x >= 3;
}
