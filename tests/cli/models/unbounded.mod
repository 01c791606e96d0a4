// Nothing stops x from growing.
dvar float+ x;
maximize x;
subject to {
  x >= 1;
}
