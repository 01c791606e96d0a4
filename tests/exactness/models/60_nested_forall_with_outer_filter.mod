// A forall inside a forall whose filter reads the outer iterator, with labelled rows and a
// count over the inner iterator.
range I = 1..3;
int cap[I] = [2, 3, 1];
dvar int x[I][I] in 0..2;
maximize sum(i in I, j in I) x[i][j];
subject to {
  forall(i in I)
    forall(j in I : j != i && cap[j] >= i)
      pair: x[i][j] + x[j][i] <= cap[i];
  forall(i in I) {
    row: sum(j in I) x[i][j] <= 3;
    sum(j in I) (x[i][j] >= 2) <= 1;
    x[i][i] == 0;
  }
}
