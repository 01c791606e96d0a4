// Members written with a decimal point, read by whole numbers: 7.0 and 7 are one member, in
// a tuple and in a set of floats, as every read of the data takes them.
tuple Route { string src; float cost; }
{Route} Routes = {<"a", 7.0>, <"b", 2.5>};
{float} F = {1.0, 2.5};
{int} K = {1};
dvar int f[Routes] in 0..3;
dvar int y[F] in 0..2;
dvar int g[F][1..2] in 0..1;
maximize f[<"b", 2.5>] + y[2.5] + g[1][2] - y[1];
subject to {
  f[<"a", 7>] >= 2;
  forall(k in K) y[k] >= 1;
  g[1.0][1] + g[1][2] <= 1;
  f[<"a", 7>] + f[<"b", 2.5>] <= 4;
}
