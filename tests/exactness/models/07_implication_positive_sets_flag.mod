// Implication: a positive integer switches a boolean on.
dvar int x in 0..4;
dvar boolean b;
maximize 2*x - 5*b;
subject to {
  x > 0 => b == 1;
}
