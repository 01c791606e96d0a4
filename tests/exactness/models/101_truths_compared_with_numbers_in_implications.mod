// A truth compared with a number as a side of an implication: the comparison holds by the
// truth's value, 0 or 1, never by the truth itself.
dvar int x[1..3] in 0..3;
dvar int y[1..3] in 0..3;
dvar boolean b[1..3];
maximize 2 * y[1] + y[2] + x[3] - y[3] - 10 * sum(k in 1..3) b[k];
subject to {
  (x[1] >= 0) < y[1] => b[1] == 1;
  (x[2] >= -3) < y[2] => false;
  b[3] == 0 => (x[3] >= 1) < y[3];
}
