// Boolean dexprs as the sides of implications: each stands for its comparison, as if the
// comparison were written there in parentheses.
dvar int x in 0..10;
dvar int y in 0..10;
dvar int z in 0..10;
dexpr boolean big = x >= 5;
dexpr boolean covered = z >= 2;
minimize x + y + z;
subject to {
  x >= 6;
  big => y >= 1;
  y >= 1 => covered;
}
