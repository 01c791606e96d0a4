// Continuous antecedents that the bounds decide: pinned at the tested value, the
// implication holds its consequent; never true, it constrains nothing.
dvar float x in 1..1;
dvar float p in 0..0;
dvar float q;
dvar int y in 0..5;
dvar int z in 0..5;
dvar int w in 0..5;
dvar int u in 0..5;
maximize y + z + w + u;
subject to {
  q == 2;
  x >= 1 => y <= 2;
  p <= 0 => z <= 4;
  x == 1 => z <= 3;
  x > 1 => w <= 1;
  q >= 2 => u <= 4;
  q + x <= 2 => u <= 0;
}
