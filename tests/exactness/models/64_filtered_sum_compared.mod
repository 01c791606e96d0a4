// A comparison of a filtered sum: the filter leaves terms out, so the sum can lie far below
// the bounds of the whole sum, and its big-M must reach there.
range I = 1..3;
dvar int x[I] in 100..101;
dvar boolean b;
maximize b + sum(i in I) x[i];
subject to {
  b == (sum(i in I : i >= 2) x[i] >= 301);
}
