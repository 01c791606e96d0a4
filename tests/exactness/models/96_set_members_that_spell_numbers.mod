// Members of sets of texts that spell numbers ("007", "101", "2"; "02" beside "2"): each is
// its own member, and data over the set is keyed by the member's text, read in a table, a
// map of lists, an inline list, a filter, a bound and a sum.
{string} Stores = ...;
{string} Codes = {"1", "2", "02", "10"};
range Days = 1..2;
int cap[Stores] = ...;
int need[Stores][Days] = ...;
int w[Codes] = [1, 3, 1, 2];
dvar int x[Stores][Days] in 0..4;
dvar int y[Codes] in 0..3;
minimize sum(s in Stores, d in Days) cap[s] * x[s][d] + sum(c in Codes) w[c] * y[c];
subject to {
  forall(s in Stores, d in Days) x[s][d] >= need[s][d];
  forall(c in Codes : w[c] > 1) y[c] >= 1;
  sum(c in Codes : c == "2") y[c] + cap["101"] >= 4;
  forall(c in Codes : c == "02") y[c] >= 2;
}
