// A set member outside ASCII becomes part of column names in the results.
{string} Cities = {"Zürich", "Oslo"};
dvar float+ stock[Cities];
minimize sum(c in Cities) stock[c];
subject to {
  forall(c in Cities) stock[c] >= 1.5;
}
