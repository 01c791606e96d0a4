// Two tasks on one machine: one runs before the other.
dvar int s1 in 0..6;
dvar int s2 in 0..6;
dvar int makespan in 0..10;
minimize makespan;
subject to {
  s1 + 3 <= s2 || s2 + 2 <= s1;
  makespan >= s1 + 3;
  makespan >= s2 + 2;
  s2 >= 1;
}
