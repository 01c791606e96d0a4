#!/usr/bin/python3
"""The benchmark models written as leanly as NumPy and SciPy allow: the second yardstick of `zolmo solve`.

usage: lean_scipy.py {transport,facility,cfl} DATA.json LAUNCH_TIME

Reads the instance that bench/gen_large.py wrote as JSON and builds the same matrix as
bench/direct_scipy.py (the same columns, rows, signs and order, so that HiGHS does the same
work), but as a hand-written script at its leanest: every block's coordinates made with
vectorised arrays, all blocks joined into one COO matrix and converted to CSR once, one
linprog call, and a record of the status, the objective and the solution as one array: no
dict of the columns by name, no JSON of the solution. What it prints on standard output and
standard error is what direct_scipy.py prints, except that "solution" holds the number of
columns and the sum of their values (enough to tell two answers apart), not every value by name.
"""
import time

FIRST_LINE = time.time()

import json
import sys

import numpy as np
from scipy.sparse import coo_matrix

from direct_scipy import sites_then_flows, solve_and_report

# Zolmo writes the implication "open[s] == 0 => ship[s][c] <= 0" over an unbounded ship column
# with its default big-M.
BIG_M = 1e6


class Rows:
    """The coordinates of one block of rows, gathered part by part, converted to CSR once."""

    def __init__(self, columns):
        self.columns = columns
        self.count = 0
        self.parts = []

    def add(self, rows, cols, data, count):
        """Adds rows numbered 0..count-1 of the next part; `rows` numbers them within it."""
        self.parts.append((rows + self.count, cols, data))
        self.count += count

    def csr(self):
        rows, cols, data = (np.concatenate([part[k] for part in self.parts]) for k in range(3))
        return coo_matrix((data, (rows, cols)), shape=(self.count, self.columns)).tocsr()


def transport(data):
    n_p, n_m = len(data["plants"]), len(data["markets"])
    n = n_p * n_m
    columns = np.arange(n)
    ub = Rows(n)
    ub.add(columns // n_m, columns, np.ones(n), n_p)
    ub.add(columns % n_m, columns, -np.ones(n), n_m)
    b_ub = np.concatenate([np.array(data["supply"]), -np.array(data["demand"])])
    return {"c": np.array(data["cost"], dtype=float).ravel(), "A_ub": ub.csr(), "b_ub": b_ub, "bounds": (0, None)}


def facility(data):
    n_s, n_c = len(data["sites"]), len(data["customers"])
    n_ship = n_s * n_c
    n = n_s + n_ship
    pair = np.arange(n_ship)
    ship, site = n_s + pair, pair // n_c
    eq = Rows(n)
    eq.add(pair % n_c, ship, -np.ones(n_ship), n_c)
    ub = Rows(n)
    sites = np.arange(n_s)
    ub.add(np.concatenate([sites, site]), np.concatenate([sites, ship]),
           np.concatenate([-np.array(data["capacity"]), np.ones(n_ship)]), n_s)
    ub.add(np.concatenate([pair, pair]), np.concatenate([site, ship]),
           np.concatenate([np.full(n_ship, -BIG_M), np.ones(n_ship)]), n_ship)
    bounds, integrality = sites_then_flows(n_s, n)
    c = np.concatenate([np.array(data["fixed_cost"]), np.array(data["unit_cost"], dtype=float).ravel()])
    return {"c": c, "A_ub": ub.csr(), "b_ub": np.zeros(n_s + n_ship), "A_eq": eq.csr(),
            "b_eq": -np.array(data["demand"]), "bounds": bounds, "integrality": integrality}


def cfl(data):
    n_s, n_c = len(data["sites"]), len(data["customers"])
    n_x = n_s * n_c
    n = n_s + n_x
    pair = np.arange(n_x)
    x, site, customer = n_s + pair, pair // n_c, pair % n_c
    demand = np.array(data["demand"])
    eq = Rows(n)
    eq.add(customer, x, np.ones(n_x), n_c)
    ub = Rows(n)
    sites = np.arange(n_s)
    ub.add(np.concatenate([sites, site]), np.concatenate([sites, x]),
           np.concatenate([-np.array(data["capacity"]), demand[customer]]), n_s)
    ub.add(np.concatenate([pair, pair]), np.concatenate([site, x]),
           np.concatenate([-np.ones(n_x), np.ones(n_x)]), n_x)
    bounds, integrality = sites_then_flows(n_s, n)
    c = np.concatenate([np.array(data["fixed_cost"]), (np.array(data["unit_cost"], dtype=float) * demand).ravel()])
    return {"c": c, "A_ub": ub.csr(), "b_ub": np.zeros(n_s + n_x), "A_eq": eq.csr(), "b_eq": np.ones(n_c),
            "bounds": bounds, "integrality": integrality}


def main():
    kind, data_path, launch_time = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(data_path) as source:
        data = json.load(source)
    problem = {"transport": transport, "facility": facility, "cfl": cfl}[kind](data)
    solve_and_report(problem, lambda x: {"columns": x.size, "sum": float(x.sum())}, FIRST_LINE, launch_time)


if __name__ == "__main__":
    main()
