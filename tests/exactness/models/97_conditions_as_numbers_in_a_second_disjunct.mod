// Conditions read as numbers inside the second operand of a disjunction: the truth
// columns of that operand take rows of their own, not the rows of the first operand's.
dvar int x in 0..3;
dvar int y in 0..3;
range I = 1..3;
dvar int u[I] in 0..3;
dvar int extra in 0..5;
maximize y - 10*x + sum(i in I) u[i] - 2*extra;
subject to {
  x >= 1 || (y >= 1) <= 0;
  extra >= 2 || sum(i in I) (u[i] >= 2) <= 1;
}
