// Booleans indexed by a string set, with implications and counts.
{string} W = ...;
int pay[W] = ...;
dvar boolean work[W];
dvar boolean lead;
maximize sum(w in W) pay[w] * work[w] - 4 * lead;
subject to {
  sum(w in W) work[w] <= 2;
  work["ann"] == 1 => lead == 1;
  forall(w in W : pay[w] >= 3) work[w] == 1 || lead == 1;
}
