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

from direct_scipy import BIG_M, sites_then_flows, solve_and_report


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


def sites_and_flows(data, served_coef, flow_weights, pair_site_coef, flow_costs, b_eq):
    """open[s] binary, then flow[s][c] >= 0, with the rows of direct_scipy.sites_and_flows."""
    n_s, n_c = len(data["sites"]), len(data["customers"])
    n_flow = n_s * n_c
    n = n_s + n_flow
    pair = np.arange(n_flow)
    flow, site, customer = n_s + pair, pair // n_c, pair % n_c
    eq = Rows(n)
    eq.add(customer, flow, np.full(n_flow, served_coef), n_c)
    ub = Rows(n)
    sites = np.arange(n_s)
    ub.add(np.concatenate([sites, site]), np.concatenate([sites, flow]),
           np.concatenate([-np.array(data["capacity"]), flow_weights[customer]]), n_s)
    ub.add(np.concatenate([pair, pair]), np.concatenate([site, flow]),
           np.concatenate([np.full(n_flow, pair_site_coef), np.ones(n_flow)]), n_flow)
    bounds, integrality = sites_then_flows(n_s, n)
    c = np.concatenate([np.array(data["fixed_cost"]), flow_costs])
    return {"c": c, "A_ub": ub.csr(), "b_ub": np.zeros(n_s + n_flow), "A_eq": eq.csr(), "b_eq": b_eq,
            "bounds": bounds, "integrality": integrality}


def facility(data):
    return sites_and_flows(data, -1.0, np.ones(len(data["customers"])), -BIG_M,
                           np.array(data["unit_cost"], dtype=float).ravel(), -np.array(data["demand"]))


def cfl(data):
    demand = np.array(data["demand"])
    return sites_and_flows(data, 1.0, demand, -1.0, (np.array(data["unit_cost"], dtype=float) * demand).ravel(),
                           np.ones(len(demand)))


def main():
    kind, data_path, launch_time = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(data_path) as source:
        data = json.load(source)
    problem = {"transport": transport, "facility": facility, "cfl": cfl}[kind](data)
    solve_and_report(problem, lambda x: {"columns": x.size, "sum": float(x.sum())}, FIRST_LINE, launch_time)


if __name__ == "__main__":
    main()
