// Implications compared with truth literals, in parentheses and with the literal on either
// side: the implication's truth is fixed, never dropped and never turned upside down.
dvar boolean a;
dvar boolean b;
dvar boolean c;
dvar int x in 0..5;
dvar int y in 0..5;
dvar int z in 0..4;
maximize a + b + c + x + y + z;
subject to {
  (a == 1 => c == 0) == true;
  (x >= 3 => y <= 2) == true;
  false == (z >= 2 => y >= 4);
  (b == 1 => x <= 1) != true;
  1 <= (c == 1 => z <= 3);
}
