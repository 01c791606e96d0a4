// An objective with a constant term, a conditional and data.
int n = ...;
float half = 0.5;
dvar int x in 0..3;
dvar int y in 0..3;
maximize 3*x + ((n > 2) ? y : 0) - 2 * half * y + 5;
subject to {
  x + y <= 4;
  x - y <= 1;
}
