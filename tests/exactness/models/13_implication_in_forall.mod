// Implications inside forall: a closed facility carries no load.
range I = 1..3;
dvar boolean open[I];
dvar int load[I] in 0..4;
minimize sum(i in I) 5*open[i] + sum(i in I) load[i];
subject to {
  forall(i in I) open[i] == 0 => load[i] <= 0;
  sum(i in I) load[i] >= 6;
}
