// Two undecided truths that differ, read as a number: 1 when exactly one holds, in the
// objective and in a row, never a comparison of the texts that stand for them.
dvar boolean b;
dvar boolean c;
dvar boolean p;
dvar boolean q;
dvar int y in -1..1;
dvar boolean r;
maximize ((b == 1) != (c == 1)) - 3 * (p + q) + ((0 >= r) != (y != -1)) + y;
subject to {
  2 * ((p == 1) != (q == 1)) >= 1;
}
