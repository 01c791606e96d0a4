// Minimum-cost flow over a network whose arcs are tuples: send each node's supply to the
// nodes that demand it along arcs with a unit cost and a capacity.
tuple Arc {
  string src;
  string dst;
  float cost;
  float capacity;
}
{string} Nodes = ...;
{Arc} Arcs = ...;
float supply[Nodes] = ...;

dvar float+ flow[Arcs];

minimize sum(a in Arcs) a.cost * flow[a];

subject to {
  forall(n in Nodes)
    conservation: sum(a in Arcs : a.src == n) flow[a] - sum(a in Arcs : a.dst == n) flow[a] == supply[n];
  forall(a in Arcs)
    arcCapacity: flow[a] <= a.capacity;
}
