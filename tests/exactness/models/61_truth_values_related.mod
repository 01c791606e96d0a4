// Truth values related to each other: == is their equivalence, != their exclusive or, the
// orders read false < true (<= is an implication); a literal on one side fixes the other.
dvar int x in 0..5;
dvar int y in 0..5;
dvar int z in 0..5;
dvar boolean b;
maximize x + y + z + 2*b;
subject to {
  (x >= 3) != (y >= 3);
  (z >= 4) <= (x <= 2);
  b != (x >= 4);
  (y <= 1) == (b == 0 && z >= 2);
  (x + y >= 8) < (z >= 1);
  (z == 5) != true;
}
