// Knapsack: the most valuable selection of items whose total weight fits the capacity.
int nbItems = ...;
range Items = 1..nbItems;
float value[Items] = ...;
float weight[Items] = ...;
float capacity = ...;

dvar boolean take[Items];

maximize sum(i in Items) value[i] * take[i];

subject to {
  fits: sum(i in Items) weight[i] * take[i] <= capacity;
}
