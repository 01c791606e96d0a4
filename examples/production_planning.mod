// Production planning: meet each period's demand from production and stock, within the
// machine hours of each period; a product made in a period pays a setup cost there.
{string} Products = ...;
int nbPeriods = ...;
range Periods = 1..nbPeriods;
float demand[Products][Periods] = ...;
float unitCost[Products] = ...;
float holdingCost[Products] = ...;
float setupCost[Products] = ...;
float hoursPerUnit[Products] = ...;
float hours[Periods] = ...;
float initialStock[Products] = ...;

dvar float+ make[Products][Periods];
dvar float+ stock[Products][Periods];
dvar boolean setup[Products][Periods];

minimize sum(p in Products, t in Periods)
  (unitCost[p] * make[p][t] + holdingCost[p] * stock[p][t] + setupCost[p] * setup[p][t]);

subject to {
  forall(p in Products)
    firstBalance: initialStock[p] + make[p][1] - demand[p][1] == stock[p][1];
  forall(p in Products, t in Periods : t > 1)
    balance: stock[p][t-1] + make[p][t] - demand[p][t] == stock[p][t];
  forall(t in Periods)
    machine: sum(p in Products) hoursPerUnit[p] * make[p][t] <= hours[t];
  forall(p in Products, t in Periods)
    madeOnlyAfterSetup: make[p][t] <= (hours[t] / hoursPerUnit[p]) * setup[p][t];
}
