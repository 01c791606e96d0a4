// != against constants and between linear expressions.
dvar int x in 0..3;
dvar int y in 0..3;
maximize x + y;
subject to {
  x + y != 6;
  x + y != 5;
  x != 3;
  x - y != 0;
}
