// Facility location with fixed costs: open sites and serve every customer's demand from
// open sites within their capacities, paying each open site's fixed cost and the cost of
// every unit shipped.
{string} Sites = ...;
{string} Customers = ...;
float fixedCost[Sites] = ...;
float capacity[Sites] = ...;
float demand[Customers] = ...;
float unitCost[Sites][Customers] = ...;

dvar boolean open[Sites];
dvar float+ ship[Sites][Customers];

minimize sum(s in Sites) fixedCost[s] * open[s]
       + sum(s in Sites, c in Customers) unitCost[s][c] * ship[s][c];

subject to {
  forall(c in Customers)
    served: sum(s in Sites) ship[s][c] == demand[c];
  forall(s in Sites)
    cap: sum(c in Customers) ship[s][c] <= capacity[s] * open[s];
}
