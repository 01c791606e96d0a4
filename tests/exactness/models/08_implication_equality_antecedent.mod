// Implication whose antecedent is an integer equal to a value.
dvar int x in 0..4;
dvar int y in 0..4;
maximize x + y;
subject to {
  x == 3 => y <= 1;
  x <= 3;
}
