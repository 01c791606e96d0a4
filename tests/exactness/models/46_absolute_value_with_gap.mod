// Negative domains: the distance to 2 with the value 2 itself excluded.
dvar int x in -3..3;
dvar int t in 0..6;
minimize t;
subject to {
  t >= x - 2;
  t >= 2 - x;
  x != 2;
}
