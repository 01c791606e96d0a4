// Implications with inequality antecedents, one over a linear expression.
dvar int x in 0..3;
dvar int y in 0..3;
dvar int z in 0..3;
maximize 2*x + y + z;
subject to {
  x >= 2 => y <= 1;
  x + y >= 4 => z == 0;
}
