// Implications written with bare and negated boolean variables.
range I = 1..3;
dvar boolean y[I];
dvar boolean z[I];
maximize sum(i in I) (2*y[i] - z[i]);
subject to {
  forall(i in I) y[i] => z[i];
  !y[1] => z[2];
}
