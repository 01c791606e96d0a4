// Two bounds that no value meets.
dvar float x;
minimize x;
subject to {
  x >= 5;
  x <= 3;
}
