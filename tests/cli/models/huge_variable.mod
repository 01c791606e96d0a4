range R = 1..100000000000000;
dvar float x[R];
minimize sum(i in R) x[i];
