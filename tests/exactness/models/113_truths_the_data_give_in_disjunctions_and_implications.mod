// Boolean parameters as operands of || and as sides of =>: each is the truth its data give.
range I = 1..3;
boolean use[I] = [true, false, true];
boolean off = false;
dvar int x[I] in 0..2;
dvar boolean y;
dvar boolean w;
maximize sum(i in I) x[i] + y + w;
subject to {
  forall(i in I) use[i] || x[i] <= 1;
  forall(i in I) use[i] => x[i] <= 1;
  off || w == 0 || x[1] <= 0;
  y => off;
}
