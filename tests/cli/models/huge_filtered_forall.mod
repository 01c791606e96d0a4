dvar float x;
minimize x;
subject to {
  forall(i in 1..9223372036854775807 : i < 2) x >= i;
}
