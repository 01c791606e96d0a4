// An equality antecedent of a sum: where the sides are equal the consequent binds, where
// they differ it does not.
range I = 1..3;
dvar int v[I] in 0..2;
dvar int y in 0..6;
maximize sum(i in I) v[i] + 2*y;
subject to {
  sum(i in I) v[i] == 6 => y <= 1;
  sum(i in I) v[i] == 5 => y <= 3;
}
