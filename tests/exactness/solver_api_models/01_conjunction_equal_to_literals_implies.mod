// Conjunctions compared with truth literals as antecedents of implications: each is the
// conjunction's truth, or its negation, tied by rows.
dvar boolean a;
dvar boolean b;
dvar int x in 0..5;
dvar int y in 0..5;
maximize x + y + a + b;
subject to {
  (a == 1 && b == 1) == true => x <= 2;
  (a == 1 && b == 1) == false => y <= 1;
}
