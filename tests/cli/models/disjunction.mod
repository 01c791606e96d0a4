// Either end of the range: the disjunction needs a truth column for each side.
dvar float x in 0..10;
minimize x;
subject to {
  x >= 4 || x <= -1;
}
