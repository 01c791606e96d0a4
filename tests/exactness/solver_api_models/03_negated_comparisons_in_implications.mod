// Negations and equalities inside connective sides: a negated equality holds exactly where
// the sides differ, and a strict comparison only with its margin.
dvar int x in -2..3;
dvar int y in -2..3;
dvar boolean a;
minimize x + y - a;
subject to {
  (a == 1 || x != y) => x + y >= 1;
  !(x <= 0) => !(y > 1 && a == 1);
  (x >= 0 && y >= 0) => a == 0;
}
