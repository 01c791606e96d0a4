// Assignment: give every task to exactly one worker and every worker exactly one task,
// at the least total cost.
{string} Workers = ...;
{string} Tasks = ...;
float cost[Workers][Tasks] = ...;

dvar boolean assign[Workers][Tasks];

minimize sum(w in Workers, t in Tasks) cost[w][t] * assign[w][t];

subject to {
  forall(w in Workers)
    oneTask: sum(t in Tasks) assign[w][t] == 1;
  forall(t in Tasks)
    oneWorker: sum(w in Workers) assign[w][t] == 1;
}
