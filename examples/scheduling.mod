// Single-machine scheduling: jobs with release dates run one at a time; for every pair
// of jobs one of the two goes first. Minimise the weighted sum of completion times.
int nbJobs = ...;
range Jobs = 1..nbJobs;
float duration[Jobs] = ...;
float release[Jobs] = ...;
float weight[Jobs] = ...;
float horizon = ...;

// Whole time units: a disjunction over integers holds or fails by at least 1, which no
// solver tolerance blurs (over floats its big-M rows would keep only 1e-5 between the two).
dvar int start[Jobs] in 0..horizon;

minimize sum(j in Jobs) weight[j] * (start[j] + duration[j]);

subject to {
  forall(j in Jobs)
    released: start[j] >= release[j];
  forall(i in Jobs, j in Jobs : i < j)
    noOverlap: start[i] + duration[i] <= start[j] || start[j] + duration[j] <= start[i];
}
