#!/usr/bin/python3
"""End-to-end time of `zolmo solve` against another build's, model by model.

usage: bench/solve_against_peer.py --peer PATH [--zolmo PATH] [--reps 5] [--cases CASES] [--workdir DIR]

CASES is a comma-separated list of examples (by name: knapsack, diet, ...) and generated
instances (kind:size, as bench/gen_large.py writes them: queens:30, facility:30); by default the
examples, n-queens of 30 (900 columns) and 40 (1,600 columns) and the facility model of 30 x 30
(930 columns). For each case the two builds run `zolmo solve MODEL DATA` in turn, --reps times
each, the one to start each round alternating, so that the place in the round favours neither.

Prints, per case, the columns (of the solution) and whether the model has integer columns, each build's wall time
and its solver's own time (stats.time of the record, the solver calls together), medians with the
spread [lowest-highest], the ratio of the wall times (the ratios of the rounds), and each build's
status and objective: the builds may answer differently (the point of a change may be that one
answer is wrong), which is shown, not refused.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

from spread import spread

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
EXAMPLES = ["knapsack", "assignment", "facility_location", "scheduling", "production_planning", "diet",
            "transportation", "network_flow"]
GENERATED = ["queens:30", "queens:40", "facility:30"]


def files_of(case, workdir):
    """The model and data files of a case, written first for a generated instance."""
    if ":" not in case:
        return os.path.join(ROOT, "examples", case + ".mod"), os.path.join(ROOT, "examples", case + ".dat")
    kind, size = case.split(":")
    stem = os.path.join(workdir, "%s_%s" % (kind, size))
    if not os.path.exists(stem + ".mod"):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_large.py"), kind, size, workdir], check=True)
    return stem + ".mod", stem + ".dat"


def solve(zolmo, model, data):
    started = time.perf_counter()
    run = subprocess.run([zolmo, "solve", model, data], capture_output=True, text=True)
    wall = time.perf_counter() - started
    if run.returncode != 0:
        sys.exit("%s solve %s failed:\n%s" % (zolmo, model, run.stderr[-2000:]))
    return wall, json.loads(run.stdout)


def is_mip(zolmo, model, data, workdir):
    """Whether the exported script hands the solver integer columns."""
    script = os.path.join(workdir, "exported.py")
    subprocess.run([zolmo, "solve", model, data, "--out", "py", "--out-file", script], check=True,
                   capture_output=True)
    with open(script) as f:
        return "integrality=integrality" in f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zolmo", default=os.path.join(ROOT, "build", "zolmo"))
    parser.add_argument("--peer", required=True, help="another build's zolmo, run alternately with --zolmo")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--cases", default=",".join(EXAMPLES + GENERATED))
    parser.add_argument("--workdir", default=None)
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="zolmo-peer-")
    builds = [("zolmo", args.zolmo), ("peer", args.peer)]
    for case in args.cases.split(","):
        model, data = files_of(case, workdir)
        integer = is_mip(args.zolmo, model, data, workdir)
        walls = {name: [] for name, _ in builds}
        solver = {name: [] for name, _ in builds}
        answers = {}
        columns = 0
        for round_number in range(args.reps):
            order = builds[round_number % 2:] + builds[:round_number % 2]
            for name, zolmo in order:
                wall, record = solve(zolmo, model, data)
                walls[name].append(wall)
                solver[name].append(record.get("stats", {}).get("time", 0.0))
                answers[name] = (record.get("status"), record.get("objective_value"))
                columns = len(record.get("solution", {}))
        ratios = [a / b for a, b in zip(walls["zolmo"], walls["peer"])]
        print("%s: %d columns, %s" % (case, columns, "MIP" if integer else "LP"))
        for name, _ in builds:
            print("  %-6s wall %s s, solver %s s, %s %r" % (name, spread(walls[name]), spread(solver[name]),
                                                         answers[name][0], answers[name][1]))
        print("  zolmo / peer, wall: %s" % spread(ratios))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
