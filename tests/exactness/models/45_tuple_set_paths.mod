// Arcs of a tuple set: pick a cheapest path from "s" to "t".
tuple Arc {
  string src;
  string dst;
  int cost;
}
{Arc} Arcs = ...;
{string} Nodes = ...;
dvar boolean use[Arcs];
minimize sum(a in Arcs) a.cost * use[a];
subject to {
  sum(a in Arcs : a.src == "s") use[a] == 1;
  sum(a in Arcs : a.dst == "t") use[a] == 1;
  forall(n in Nodes : n != "s" && n != "t")
    sum(a in Arcs : a.dst == n) use[a] == sum(a in Arcs : a.src == n) use[a];
}
