// A weighted sum of booleans: knapsack with data.
range I = 1..5;
int w[I] = ...;
int v[I] = ...;
int cap = ...;
dvar boolean take[I];
maximize sum(i in I) v[i] * take[i];
subject to {
  sum(i in I) w[i] * take[i] <= cap;
}
