// A strict linear row whose fractional coefficients reach the bound exactly.
dvar boolean a;
dvar boolean b;
maximize a + b;
subject to {
  1.5*a + 1.5*b < 3;
}
