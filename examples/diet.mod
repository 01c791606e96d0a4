// Diet: the cheapest daily menu that meets every nutrient's lower and upper limit.
{string} Foods = ...;
{string} Nutrients = ...;
float cost[Foods] = ...;
float maxServings[Foods] = ...;
float amount[Nutrients][Foods] = ...;
float minIntake[Nutrients] = ...;
float maxIntake[Nutrients] = ...;

dvar float+ servings[Foods];

minimize sum(f in Foods) cost[f] * servings[f];

subject to {
  forall(n in Nutrients)
    intake: minIntake[n] <= sum(f in Foods) amount[n][f] * servings[f] <= maxIntake[n];
  forall(f in Foods)
    portion: servings[f] <= maxServings[f];
}
