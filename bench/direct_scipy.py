#!/usr/bin/python3
"""The benchmark models written directly with NumPy and SciPy: the yardstick of `zolmo solve`.

usage: direct_scipy.py {transport,facility,cfl} DATA.json LAUNCH_TIME

Reads the instance that bench/gen_large.py wrote as JSON, builds the same matrix zolmo's script
builds (same columns, rows, signs and order, so that HiGHS does the same work) with vectorised
arrays, solves it with linprog (HiGHS) and prints the same results record as `zolmo solve`
(status, objective_value, solution by column name, stats, as JSON with sorted keys). On standard
error it prints one JSON line with its phases in seconds: "startup" (from LAUNCH_TIME, the
launcher's clock when it started this process, to the first line), "loading" (imports, data,
matrices), "solver" (linprog), "handback" (results record and its output) and "nonzeros" (of
the constraint matrices).
"""
import time

FIRST_LINE = time.time()

import json
import sys

import numpy as np
from scipy.optimize import linprog
from scipy.sparse import csr_matrix, vstack

# Zolmo writes the implication "open[s] == 0 => ship[s][c] <= 0" over an unbounded ship column
# with its default big-M.
BIG_M = 1e6


def transport(data):
    """ship[p][m] >= 0; supply rows sum_m ship <= supply[p]; demand rows -sum_p ship <= -demand[m]."""
    plants, markets = data["plants"], data["markets"]
    n_p, n_m = len(plants), len(markets)
    columns = np.arange(n_p * n_m)
    supply = csr_matrix((np.ones(n_p * n_m), (np.repeat(np.arange(n_p), n_m), columns)), shape=(n_p, n_p * n_m))
    demand = csr_matrix((-np.ones(n_p * n_m), (np.tile(np.arange(n_m), n_p), columns)), shape=(n_m, n_p * n_m))
    problem = {
        "c": np.array(data["cost"], dtype=float).ravel(),
        "A_ub": vstack([supply, demand]).tocsr(),
        "b_ub": np.concatenate([np.array(data["supply"]), -np.array(data["demand"])]),
        "bounds": (0, None),
    }
    names = ["ship_%s_%s" % (p, m) for p in plants for m in markets]
    return problem, names


def sites_then_flows(n_s, n):
    """The bounds and integrality of n_s binary columns followed by continuous ones of no upper bound."""
    bounds = np.zeros((n, 2))
    bounds[:n_s, 1] = 1
    bounds[n_s:, 1] = np.inf
    integrality = np.zeros(n, dtype=int)
    integrality[:n_s] = 1
    return bounds, integrality


def sites_and_flows(data, flow, served_coef, flow_weights, pair_site_coef, flow_costs, b_eq):
    """open[s] binary, then flow[s][c] >= 0; served rows served_coef sum_s flow == b_eq[c]; capacity
    rows sum_c flow_weights[c] flow - capacity[s] open[s] <= 0; a row flow[s][c] + pair_site_coef
    open[s] <= 0 for every pair."""
    sites, customers = data["sites"], data["customers"]
    n_s, n_c = len(sites), len(customers)
    n_flow = n_s * n_c
    n = n_s + n_flow
    flows = n_s + np.arange(n_flow)
    site_of_flow = np.repeat(np.arange(n_s), n_c)
    served = csr_matrix((np.full(n_flow, served_coef), (np.tile(np.arange(n_c), n_s), flows)), shape=(n_c, n))
    capacity_rows = csr_matrix(
        (np.concatenate([-np.array(data["capacity"]), np.tile(flow_weights, n_s)]),
         (np.concatenate([np.arange(n_s), site_of_flow]), np.concatenate([np.arange(n_s), flows]))),
        shape=(n_s, n))
    pair = np.arange(n_flow)
    pair_rows = csr_matrix(
        (np.concatenate([np.full(n_flow, pair_site_coef), np.ones(n_flow)]),
         (np.concatenate([pair, pair]), np.concatenate([site_of_flow, flows]))),
        shape=(n_flow, n))
    bounds, integrality = sites_then_flows(n_s, n)
    problem = {
        "c": np.concatenate([np.array(data["fixed_cost"]), flow_costs]),
        "A_ub": vstack([capacity_rows, pair_rows]).tocsr(),
        "b_ub": np.zeros(n_s + n_flow),
        "A_eq": served,
        "b_eq": b_eq,
        "bounds": bounds,
        "integrality": integrality,
    }
    names = ["open_%s" % s for s in sites] + ["%s_%s_%s" % (flow, s, c) for s in sites for c in customers]
    return problem, names


def facility(data):
    """ship[s][c] with served rows -sum_s ship == -demand[c], capacity rows of unit weights and
    closed-site rows -M open[s] + ship[s][c] <= 0."""
    return sites_and_flows(data, "ship", -1.0, np.ones(len(data["customers"])), -BIG_M,
                           np.array(data["unit_cost"], dtype=float).ravel(), -np.array(data["demand"]))


def cfl(data):
    """x[s][c] with served rows sum_s x == 1, capacity rows weighted by demand and link rows
    x[s][c] - open[s] <= 0."""
    demand = np.array(data["demand"])
    return sites_and_flows(data, "x", 1.0, demand, -1.0,
                           (np.array(data["unit_cost"], dtype=float) * demand).ravel(), np.ones(len(demand)))


def solve_and_report(problem, solution_of, first_line, launch_time):
    """Solves the problem with linprog and prints its record, the solution as solution_of(x)
    gives it, and on standard error its phases, from the script's first line at `first_line`."""
    start = time.time()
    res = linprog(method="highs", **problem)
    end = time.time()
    statuses = {0: "OPTIMAL", 1: "ITERATION_LIMIT", 2: "INFEASIBLE", 3: "UNBOUNDED"}
    record = {"status": statuses.get(res.status, "ERROR")}
    if res.status == 0:
        record.update(objective_value=res.fun, solution=solution_of(res.x),
                      stats={"status": res.status, "message": res.message, "nit": res.nit,
                             "crossover_nit": getattr(res, "crossover_nit", None), "time": end - start})
    else:
        record.update(objective_value=None, message=res.message)
    sys.stdout.write(json.dumps(record, sort_keys=True) + "\n")
    sys.stdout.flush()
    done = time.time()
    nonzeros = sum(problem[key].nnz for key in ("A_ub", "A_eq") if key in problem)
    sys.stderr.write(json.dumps({"startup": first_line - launch_time, "loading": start - first_line,
                                 "solver": end - start, "handback": done - end, "nonzeros": nonzeros}) + "\n")


def main():
    kind, data_path, launch_time = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(data_path) as source:
        data = json.load(source)
    problem, names = {"transport": transport, "facility": facility, "cfl": cfl}[kind](data)
    solve_and_report(problem, lambda x: dict(zip(names, x.tolist())), FIRST_LINE, launch_time)


if __name__ == "__main__":
    main()
