// != between integer neighbours of a family, inside a filtered forall.
range I = 1..3;
dvar int v[I] in 0..2;
minimize 0;
subject to {
  forall(i in I : i < 3) v[i] != v[i+1];
}
