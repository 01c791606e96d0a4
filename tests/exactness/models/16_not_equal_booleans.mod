// != between boolean variables, alone and along a chain.
range I = 1..4;
dvar boolean b[I];
dvar boolean c;
dvar boolean d;
maximize sum(i in I) b[i] + c + d;
subject to {
  c != d;
  forall(i in I : i < 4) b[i] != b[i+1];
}
