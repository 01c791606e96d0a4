#!/usr/bin/python3
"""Writes a large benchmark instance in Zolmo's language and the same model in GNU MathProg.

usage: gen_large.py {queens,transport,facility,cfl,rows} N OUTDIR

Writes OUTDIR/<kind>_<N>.mod and .dat (Zolmo) and OUTDIR/<kind>_<N>.gmpl (MathProg, data
included), and for transport, facility and cfl also OUTDIR/<kind>_<N>.json, the same data for
the directly written SciPy scripts (bench/direct_scipy.py and bench/lean_scipy.py). The models have the same
columns, rows and nonzeros; data come from a seeded generator, so an instance is the same
on every run.

  queens     N x N binaries; rows, columns and both diagonals at most one queen (4 N^2 nonzeros)
  transport  N plants x N markets, supply and demand rows (2 N^2 nonzeros)
  facility   N sites x N customers with fixed opening costs and capacities; a site that is closed
             ships nothing (an implication per pair; in MathProg its big-M row): about 4 N^2 nonzeros
  cfl        capacitated facility location, N / 4 sites x N customers (cfl 400: 100 x 400, 40,100
             columns): x[s][c], the share of customer c's demand site s serves, at most open[s], a
             boolean (a link row per pair): about 4 N^2 / 4 nonzeros
  rows       N covering rows of two nonzeros each over N / 10 columns, a row's columns,
             coefficient and right-hand side a tuple of the data (in MathProg, parameters indexed
             by the row's number) (2 N nonzeros): many rows, little work in each
"""
import json
import os
import random
import sys

QUEENS_MOD = """int n = ...;
range R = 1..n;
range Sums = 2..2*n;
range Diffs = 1-n..n-1;
dvar boolean x[R][R];
maximize sum(i in R, j in R) x[i][j];
subject to {
  forall(i in R) row: sum(j in R) x[i][j] <= 1;
  forall(j in R) col: sum(i in R) x[i][j] <= 1;
  forall(k in Sums) diag: sum(i in R : k - i >= 1 && k - i <= n) x[i][k-i] <= 1;
  forall(d in Diffs) anti: sum(i in R : i - d >= 1 && i - d <= n) x[i][i-d] <= 1;
}
"""

QUEENS_GMPL = """param n;
set R := 1..n;
var x{R, R} binary;
maximize queens: sum{i in R, j in R} x[i,j];
s.t. row{i in R}: sum{j in R} x[i,j] <= 1;
s.t. col{j in R}: sum{i in R} x[i,j] <= 1;
s.t. diag{k in 2..2*n}: sum{i in R: k - i >= 1 and k - i <= n} x[i,k-i] <= 1;
s.t. anti{d in 1-n..n-1}: sum{i in R: i - d >= 1 and i - d <= n} x[i,i-d] <= 1;
"""

TRANSPORT_MOD = """{string} Plants = ...;
{string} Markets = ...;
float supply[Plants] = ...;
float demand[Markets] = ...;
float cost[Plants][Markets] = ...;
dvar float+ ship[Plants][Markets];
minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];
subject to {
  forall(p in Plants) ctSupply: sum(m in Markets) ship[p][m] <= supply[p];
  forall(m in Markets) ctDemand: sum(p in Plants) ship[p][m] >= demand[m];
}
"""

TRANSPORT_GMPL = """set Plants;
set Markets;
param supply{Plants};
param demand{Markets};
param cost{Plants, Markets};
var ship{Plants, Markets} >= 0;
minimize total: sum{p in Plants, m in Markets} cost[p,m] * ship[p,m];
s.t. ctSupply{p in Plants}: sum{m in Markets} ship[p,m] <= supply[p];
s.t. ctDemand{m in Markets}: sum{p in Plants} ship[p,m] >= demand[m];
"""

# The data of both facility models: sites with fixed costs and capacities, customers with
# demands, and a unit cost per pair.
SITES_MOD = """{string} Sites = ...;
{string} Customers = ...;
float fixedCost[Sites] = ...;
float capacity[Sites] = ...;
float demand[Customers] = ...;
float unitCost[Sites][Customers] = ...;
"""
SITES_GMPL = """set Sites;
set Customers;
param fixedCost{Sites};
param capacity{Sites};
param demand{Customers};
param unitCost{Sites, Customers};
"""

FACILITY_MOD = SITES_MOD + """dvar boolean open[Sites];
dvar float+ ship[Sites][Customers];
minimize sum(s in Sites) fixedCost[s] * open[s]
       + sum(s in Sites, c in Customers) unitCost[s][c] * ship[s][c];
subject to {
  forall(c in Customers) served: sum(s in Sites) ship[s][c] == demand[c];
  forall(s in Sites) cap: sum(c in Customers) ship[s][c] <= capacity[s] * open[s];
  forall(s in Sites, c in Customers) open[s] == 0 => ship[s][c] <= 0;
}
"""

# Zolmo writes the implication "open[s] == 0 => ship[s][c] <= 0" over an unbounded ship column as
# the row ship[s][c] - M open[s] <= 0 with its default big-M, 1e6 (and warns once that the bound
# is missing); the MathProg model states that row.
FACILITY_GMPL = SITES_GMPL + """var open{Sites} binary;
var ship{Sites, Customers} >= 0;
minimize total: sum{s in Sites} fixedCost[s] * open[s]
              + sum{s in Sites, c in Customers} unitCost[s,c] * ship[s,c];
s.t. served{c in Customers}: sum{s in Sites} ship[s,c] = demand[c];
s.t. cap{s in Sites}: sum{c in Customers} ship[s,c] <= capacity[s] * open[s];
s.t. closed{s in Sites, c in Customers}: ship[s,c] <= 1000000 * open[s];
"""


CFL_MOD = SITES_MOD + """dvar boolean open[Sites];
dvar float+ x[Sites][Customers];
minimize sum(s in Sites) fixedCost[s] * open[s]
       + sum(s in Sites, c in Customers) unitCost[s][c] * demand[c] * x[s][c];
subject to {
  forall(c in Customers) served: sum(s in Sites) x[s][c] == 1;
  forall(s in Sites) cap: sum(c in Customers) demand[c] * x[s][c] <= capacity[s] * open[s];
  forall(s in Sites, c in Customers) link: x[s][c] <= open[s];
}
"""

CFL_GMPL = SITES_GMPL + """var open{Sites} binary;
var x{Sites, Customers} >= 0;
minimize total: sum{s in Sites} fixedCost[s] * open[s]
              + sum{s in Sites, c in Customers} unitCost[s,c] * demand[c] * x[s,c];
s.t. served{c in Customers}: sum{s in Sites} x[s,c] = 1;
s.t. cap{s in Sites}: sum{c in Customers} demand[c] * x[s,c] <= capacity[s] * open[s];
s.t. link{s in Sites, c in Customers}: x[s,c] <= open[s];
"""


ROWS_MOD = """tuple Link {
  int k;
  int first;
  int second;
  float weight;
  float need;
}
int n = ...;
range Cols = 1..n;
float cost[Cols] = ...;
{Link} Links = ...;
dvar float+ x[Cols];
minimize sum(j in Cols) cost[j] * x[j];
subject to {
  forall(l in Links) cover: x[l.first] + l.weight * x[l.second] >= l.need;
}
"""

ROWS_GMPL = """param n;
param m;
param cost{1..n};
param first{1..m};
param second{1..m};
param weight{1..m};
param need{1..m};
var x{1..n} >= 0;
minimize total: sum{j in 1..n} cost[j] * x[j];
s.t. cover{k in 1..m}: x[first[k]] + weight[k] * x[second[k]] >= need[k];
"""


def number(rng, low, high):
    """A whole number or one with a decimal digit, as data files usually hold."""
    value = rng.randint(low * 10, high * 10)
    return str(value // 10) if value % 10 == 0 else "%d.%d" % (value // 10, value % 10)


def floats(texts):
    """The numbers of the data file as the direct scripts read them (the same doubles)."""
    return [float(t) for t in texts]


def zolmo_set(name, members):
    return "%s = {%s};\n" % (name, ", ".join('"%s"' % m for m in members))


def zolmo_list(name, values):
    return "%s = [%s];\n" % (name, ", ".join(values))


def zolmo_matrix(name, rows):
    return "%s = [\n%s\n];\n" % (name, ",\n".join("  [" + ", ".join(row) + "]" for row in rows))


def gmpl_set(name, members):
    return "set %s := %s;\n" % (name, " ".join(members))


def gmpl_param(name, members, values):
    return "param %s := %s;\n" % (name, " ".join("%s %s" % kv for kv in zip(members, values)))


def gmpl_matrix(name, row_names, col_names, rows):
    lines = ["param %s : %s :=" % (name, " ".join(col_names))]
    lines += ["%s %s" % (r, " ".join(row)) for r, row in zip(row_names, rows)]
    return "\n".join(lines) + ";\n"


def queens(n):
    return QUEENS_MOD, "n = %d;\n" % n, QUEENS_GMPL + "data;\nparam n := %d;\nend;\n" % n, None


def transport(n):
    rng = random.Random(n)
    plants = ["p%d" % i for i in range(1, n + 1)]
    markets = ["m%d" % j for j in range(1, n + 1)]
    demand = [number(rng, 10, 100) for _ in markets]
    # Supply covers demand with a margin, so that the instance is feasible.
    supply = [number(rng, 60, 120) for _ in plants]
    cost = [[number(rng, 1, 99) for _ in markets] for _ in plants]
    dat = (zolmo_set("Plants", plants) + zolmo_set("Markets", markets) + zolmo_list("supply", supply) +
           zolmo_list("demand", demand) + zolmo_matrix("cost", cost))
    gmpl = (TRANSPORT_GMPL + "data;\n" + gmpl_set("Plants", plants) + gmpl_set("Markets", markets) +
            gmpl_param("supply", plants, supply) + gmpl_param("demand", markets, demand) +
            gmpl_matrix("cost", plants, markets, cost) + "end;\n")
    direct = {"plants": plants, "markets": markets, "supply": floats(supply), "demand": floats(demand),
              "cost": [floats(row) for row in cost]}
    return TRANSPORT_MOD, dat, gmpl, direct


def sites_and_customers(gmpl_model, sites, customers, fixed, capacity, demand, cost):
    """The data of a facility model (its sets, fixed costs, capacities, demands and unit costs) for
    zolmo, with `gmpl_model` for glpsol, and for the direct scripts."""
    dat = (zolmo_set("Sites", sites) + zolmo_set("Customers", customers) + zolmo_list("fixedCost", fixed) +
           zolmo_list("capacity", capacity) + zolmo_list("demand", demand) + zolmo_matrix("unitCost", cost))
    gmpl = (gmpl_model + "data;\n" + gmpl_set("Sites", sites) + gmpl_set("Customers", customers) +
            gmpl_param("fixedCost", sites, fixed) + gmpl_param("capacity", sites, capacity) +
            gmpl_param("demand", customers, demand) + gmpl_matrix("unitCost", sites, customers, cost) +
            "end;\n")
    direct = {"sites": sites, "customers": customers, "fixed_cost": floats(fixed), "capacity": floats(capacity),
              "demand": floats(demand), "unit_cost": [floats(row) for row in cost]}
    return dat, gmpl, direct


def facility(n):
    rng = random.Random(n + 7)
    sites = ["s%d" % i for i in range(1, n + 1)]
    customers = ["c%d" % j for j in range(1, n + 1)]
    demand = [number(rng, 5, 50) for _ in customers]
    capacity = [number(rng, 50, 150) for _ in sites]
    fixed = [number(rng, 500, 2000) for _ in sites]
    cost = [[number(rng, 1, 99) for _ in customers] for _ in sites]
    return (FACILITY_MOD,) + sites_and_customers(FACILITY_GMPL, sites, customers, fixed, capacity, demand, cost)


def cfl(n):
    rng = random.Random(n + 13)
    sites = ["s%d" % i for i in range(1, max(1, n // 4) + 1)]
    customers = ["c%d" % j for j in range(1, n + 1)]
    demand = [number(rng, 5, 50) for _ in customers]
    # The sites together can serve every customer about twice over; opening costs are low
    # against the service costs, so that HiGHS solves the instance in seconds.
    per_site = n // len(sites)
    capacity = [number(rng, 25 * per_site, 75 * per_site) for _ in sites]
    fixed = [number(rng, 50, 200) for _ in sites]
    cost = [[number(rng, 1, 99) for _ in customers] for _ in sites]
    return (CFL_MOD,) + sites_and_customers(CFL_GMPL, sites, customers, fixed, capacity, demand, cost)


def rows(m):
    rng = random.Random(m + 11)
    n = max(2, m // 10)
    cost = [number(rng, 1, 20) for _ in range(n)]
    first = [rng.randint(1, n) for _ in range(m)]
    # The two columns of a row differ, so that every row has two nonzeros in both models.
    second = [(f + rng.randint(1, n - 1) - 1) % n + 1 for f in first]
    weight = [number(rng, 1, 5) for _ in range(m)]
    need = [number(rng, 1, 50) for _ in range(m)]
    ints = lambda values: [str(v) for v in values]
    links = ("<%d, %d, %d, %s, %s>" % row for row in zip(range(1, m + 1), first, second, weight, need))
    dat = "n = %d;\n" % n + zolmo_list("cost", cost) + "Links = {\n%s\n};\n" % ",\n".join(links)
    cols, members = [str(j) for j in range(1, n + 1)], [str(k) for k in range(1, m + 1)]
    gmpl = (ROWS_GMPL + "data;\nparam n := %d;\nparam m := %d;\n" % (n, m) + gmpl_param("cost", cols, cost) +
            gmpl_param("first", members, ints(first)) + gmpl_param("second", members, ints(second)) +
            gmpl_param("weight", members, weight) + gmpl_param("need", members, need) + "end;\n")
    return ROWS_MOD, dat, gmpl, None


def main():
    kinds = {"queens": queens, "transport": transport, "facility": facility, "cfl": cfl, "rows": rows}
    if len(sys.argv) != 4 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    kind, n, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    mod, dat, gmpl, direct = kinds[kind](n)
    os.makedirs(outdir, exist_ok=True)
    stem = "%s/%s_%d" % (outdir, kind, n)
    for suffix, text in ((".mod", mod), (".dat", dat), (".gmpl", gmpl)):
        with open(stem + suffix, "w") as out:
            out.write(text)
    if direct is not None:
        with open(stem + ".json", "w") as out:
            json.dump(direct, out)


if __name__ == "__main__":
    main()
