// Dexprs read in the rows of foralls that bind iterators they do not read, so that the build
// keeps each one's linear form per value of the iterators it reads: one over no iterator, one
// indexed by the outer of two iterators and read in either order, one that reads an iterator
// only through the dexpr inside it, one with a sum of its own over the iterator of the rows'
// sum, one over the members of a set of tuples, and a comparison read as a number.
tuple Part { int id; int weight; }
{Part} Parts = {<1, 2>, <2, 1>, <3, 3>};
range I = 1..3;
range K = 1..2;
dvar int x[I] in 0..4;
dvar int y in 0..3;
dexpr int base = y + 1;
dexpr int load[i in I] = x[i] + base;
dexpr int doubled[i in I] = load[i] + load[i];
dexpr int spread[k in K] = sum(i in I) (k * load[i]);
dexpr int heavy[p in Parts] = p.weight * x[p.id];
dexpr boolean high[i in I] = x[i] >= 2;
minimize sum(i in I) x[i] + 2 * y;
subject to {
  forall(i in I, k in K) doubled[i] >= 2 * k + i;
  forall(k in K, i in I) load[i] + k >= 3 + i;
  forall(k in K) sum(i in I) load[i] >= 7 + k;
  forall(k in K) spread[k] >= 10 * k;
  forall(p in Parts, k in K) heavy[p] + base >= k + p.id;
  forall(i in I, k in K) high[i] + k <= 2 + x[i];
}
