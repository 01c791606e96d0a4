// And/or/not trees compared with a literal by != (and the like): the tree's column is fixed.
dvar int a in 0..2;
dvar int b in 0..2;
dvar int c in 0..2;
dvar int d in 0..2;
maximize a + b + c + d;
subject to {
  (a == 2 && b == 2) != 1;
  (b == 2 || c == 2) != true;
  (a >= 1 || c >= 1) <= 0;
  !(d == 2) != 0;
}
