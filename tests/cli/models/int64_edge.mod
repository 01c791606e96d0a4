// The last two integers of 64 bits index two columns.
range R = 9223372036854775806..9223372036854775807;
dvar float x[R];
minimize sum(i in R) x[i];
subject to {
  forall(i in R) x[i] >= 1;
}
