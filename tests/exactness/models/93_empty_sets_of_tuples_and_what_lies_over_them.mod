// Sets of tuples without members, in the data and in the model, with a tuple array, a map
// and a table over them: every loop, sum, count and filter over them is as over an empty
// range, beside a set that has members.
tuple P { string n; int w; }
{P} Given = ...;
{P} Written = {};
{string} Empty = ...;
{string} S = {"a", "b"};
P arr[Empty] = ...;
float m[Given] = ...;
int t[Written, 1..2] = [];
dvar int x[S] in 0..3;
dvar int y[Given] in 0..2;
dvar boolean b;
maximize sum(s in S) x[s] + sum(g in Given) m[g] * y[g] + b;
subject to {
  forall(g in Given) y[g] <= g.w;
  forall(c in Written, j in 1..2 : t[c, j] > 0) x["a"] <= t[c, j];
  forall(o in Empty) x["b"] <= arr[o].w;
  sum(g in Given) (y[g] >= 1) + sum(c in Written) (x["a"] >= c.w) <= 0;
  b == (sum(g in Given) y[g] >= 1);
  x["a"] + x["b"] <= 5 + sum(c in Written, j in 1..2) t[c, j];
}
