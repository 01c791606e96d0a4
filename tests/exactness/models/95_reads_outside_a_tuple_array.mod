// A tuple array read by a member of another set: refused on the line of the read, in the
// same words on both back ends.
tuple R { string a; int b; }
{string} S = {"s1", "s2"};
{string} O = {"s1", "o1"};
R arr[S] = [<"p", 1>, <"q", 2>];
dvar int x in 0..5;
maximize x;
subject to {
  x >= 1;
  forall(o in O)
    x <= arr[o].b + 2;
}
