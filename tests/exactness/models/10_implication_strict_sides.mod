// Implications with strict comparisons on both sides.
dvar int x in 0..3;
dvar int y in 0..3;
minimize x + y;
subject to {
  x < 2 => y > 2;
  y < 1 => x > 1;
}
