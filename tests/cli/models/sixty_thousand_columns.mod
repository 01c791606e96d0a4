// Enough columns for the solution to come back beside the record rather than in it, their
// names sorted in another order than the columns', some beyond ASCII, and for its report
// (two megabytes) to go out in pieces.
{string} Cities = {"Zürich", "Oslo", "Åre"};
range I = 1..20000;
dvar float+ stock[Cities][I];
minimize sum(c in Cities, i in I) stock[c][i];
subject to {
  forall(c in Cities, i in I) stock[c][i] >= i * 0.5;
}
