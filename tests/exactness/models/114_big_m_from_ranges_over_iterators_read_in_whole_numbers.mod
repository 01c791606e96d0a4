// The values a loop over a range that reads an earlier iterator takes are those of its ends
// read in whole numbers: j in i * 0.5..i * 0.5 is j = 0 for every i (0.5 counts as 0), not
// j between 0.5 and 1.5, and the big-M of the comparison must cover j - x down to -10.
dvar int x in 0..10;
dvar boolean b[0..3];
maximize 2 * x + sum(k in 1..3) b[k];
subject to {
  forall(i in 1..3, j in i * 0.5..i * 0.5) b[j] == (j - x >= 0);
  forall(i in 1..4, j in i / 2..i / 2 : j >= 1) b[j] == (j - x >= -8);
}
