// A bound stated for one element of an array bounds no other element: a comparison over
// another element needs a big-M for that element's own range.
range I = 1..2;
int cap[I] = [3, 10];
dvar int x[I];
dvar boolean b;
maximize x[2] - b;
subject to {
  forall(i in I) x[i] >= 0;
  forall(i in I) x[i] <= cap[i];
  x[1] <= 3;
  b == (x[2] >= 2);
}
