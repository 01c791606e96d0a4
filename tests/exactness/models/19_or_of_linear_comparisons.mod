// Disjunction of linear comparisons between integers.
dvar int x in 0..4;
dvar int y in 0..4;
maximize x + y;
subject to {
  x <= 1 || y <= 1;
}
