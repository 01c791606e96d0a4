// Truths that the model's own values decide, in every place a truth stands: an antecedent,
// a consequent (a comparison that must then fail), a disjunct, a conjunct, under a negation,
// compared with another truth, counted, as a weight of a column, tied to a boolean and as
// the value of an implication.
{string} S = {"a", "b", "c"};
dvar int x[S] in 0..3;
dvar boolean b;
dvar boolean c[S];
maximize sum(s in S) x[s] + b + sum(s in S) c[s];
subject to {
  (2 < 3) => x["a"] <= 2;
  x["a"] >= 2 => (2 > 3);
  x["b"] != 1 => false;
  x["c"] >= 3 || (1 > 2);
  (1 < 2) && x["b"] <= 2;
  !(x["c"] <= 0 || false);
  (x["a"] >= 1) != (2 > 3);
  (2 < 3) <= (c["a"] == 1);
  (x["b"] >= 1) + (2 < 3) >= 2;
  sum(s in S) (s != "c") * x[s] <= 2;
  sum(s in S) ((s == "a") && c[s] == 1) <= 1;
  forall(s in S) (s == "b") => c[s] == 0;
  b == (x["c"] >= 1 && true);
  (x["a"] >= 5 => true) == c["c"];
}
