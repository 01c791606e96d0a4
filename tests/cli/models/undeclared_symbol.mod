dvar float+ x;
minimize x + y;
subject to {
  x >= 1;
}
