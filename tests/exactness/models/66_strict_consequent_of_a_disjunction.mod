// A strict comparison as the consequent of an implication from a disjunction holds with a
// margin: x = 5 does not make x > 5 true.
dvar boolean a;
dvar boolean c;
dvar int x in 0..10;
minimize x;
subject to {
  a == 1;
  (a == 1 || c == 1) => x > 5;
}
