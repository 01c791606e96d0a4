// Booleans equal to connectives of tests of boolean variables: no pass may read the
// connective as the number 0 and fix the boolean before its encoding ties the two.
dvar boolean a;
dvar boolean b;
dvar boolean c;
dvar boolean d;
maximize c + d - a;
subject to {
  c == (a == 0 || b == 1);
  d == (a == 0 && b == 0);
}
