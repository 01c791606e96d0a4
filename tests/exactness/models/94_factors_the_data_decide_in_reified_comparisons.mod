// Factors of reified comparisons that the data decide (minl, maxl, conditionals, card and
// quotients of parameters) are numbers: big-M and the margin come from their values, never
// from the default that a solver's integrality tolerance slips through.
{int} T = {1, 2, 3};
int H = 1;
float cap[T] = [4, 6, 1];
float m0 = 1;
int k = 2;
dvar boolean x[T];
dvar int z in 0..4;
dvar boolean b;
dvar boolean c;
maximize sum(i in T) x[i] + z - 2 * b;
subject to {
  b == ((sum(i in T : m0 < cap[i] / 2) minl(H, card(T)) * x[i]) + -2 <= -2);
  c == (maxl(k, H) * z - (k > 1 ? 3 : 1) >= k / 2 + 1);
  c == 1 => z <= 2;
  sum(i in T) x[i] >= 2;
}
