// A count of strict comparisons equal to a variable, as the consequent of an implication
// that must fail and of one that must hold: the count is read from the comparisons' 0/1
// columns, and its equality with the variable is a truth of its own.
range I = 1..2;
dvar boolean b;
dvar int x in 0..2;
dvar int z[I] in 0..2;
dvar boolean c;
dvar int w[I] in 0..2;
dvar int n in 0..2;
maximize z[1] + b + 3 * c - w[1] - w[2] + n;
subject to {
  !(b => (sum(j in I) (z[j] > 1) == x));
  c => (sum(j in I) (w[j] < 1) == n);
}
