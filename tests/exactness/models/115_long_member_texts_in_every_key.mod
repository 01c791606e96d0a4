// A table keyed by pairs of long member texts, read by a filter and by coefficients: the
// scripts hold each text once, the solver-API script reading the table as it runs.
{string} S = ...;
float p[S][S] = ...;
dvar int x in 0..10;
dvar int y in 0..10;
minimize x + 2 * y;
subject to {
  forall(a in S, b in S : p[a][b] >= 57) x + p[a][b] * y >= 60;
  x >= sum(a in S) p[a][a] / 300;
}
