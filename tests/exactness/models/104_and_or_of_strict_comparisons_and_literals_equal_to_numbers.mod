// And/or trees whose leaves are strict comparisons, truth literals or implications, compared
// with 1 or 0: a conjunct of such a leaf is required to hold, a disjunction of them gets its
// column.
dvar int y in 0..1;
dvar int z in 0..1;
dvar int u in 0..1;
dvar int v in 0..2;
dvar int w in 0..1;
dvar int t in 0..1;
dvar boolean s;
dvar int r in 0..1;
maximize z + y + u + v + w + t + 2 * s - r;
subject to {
  ((y > 0) || (z >= 1)) == 1;
  (true && (u >= 1) && (v < 2)) == 1;
  ((w > 0) && (t > 0)) == 0;
  (true && (s => (r >= 1))) == 1;
}
