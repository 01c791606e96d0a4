#!/usr/bin/python3
"""End-to-end time of `zolmo solve` against a directly written NumPy/SciPy script of the same model.

usage: bench/run_solve.py [--zolmo PATH] [--phases PATH] [--python PATH]
                          [--cases transport:300,transport:1000,facility:100] [--reps 3] [--workdir DIR]

For every case (kind:size; the facility model is a MIP whose solver time grows fast), writes the instance (bench/gen_large.py) and runs, alternately and --reps
times each: the direct script (bench/direct_scipy.py), `zolmo solve MODEL DATA` (the command as a
user runs it: its wall time is the figure compared), and build/solve_phases (the same steps, timed
one by one). Prints medians: the direct script's and zolmo's wall time and their ratio, each one's
split into generation, Python start-up and loading, solver and hand-back, and the peak resident set
of each Python process, also per constraint-matrix nonzero. The run stops when the two disagree on
the status or the objective.
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PHASES = ("generation", "loading", "solver", "handback")


def run(command):
    """(wall seconds, peak resident kilobytes of the process and the children it waited for,
    standard output, last line of standard error as JSON or None)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.perf_counter()
        child = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - started
        out.seek(0)
        err.seek(0)
        output, errors = out.read().decode(), err.read().decode()
    if status != 0:
        sys.exit("%s failed:\n%s" % (" ".join(command), errors[-2000:]))
    lines = errors.strip().splitlines()
    return wall, usage.ru_maxrss, output, json.loads(lines[-1]) if lines and lines[-1].startswith("{") else None


def same_answer(direct, zolmo):
    if direct.get("status") != zolmo.get("status"):
        return False
    a, b = direct.get("objective_value"), zolmo.get("objective_value")
    return a is None and b is None or a is not None and b is not None and math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-6)


def measure(args, kind, n):
    stem = os.path.join(args.workdir, "%s_%d" % (kind, n))
    if not os.path.exists(stem + ".json"):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_large.py"), kind, str(n), args.workdir], check=True)
    direct_runs, zolmo_runs, phase_runs = [], [], []
    for _ in range(args.reps):
        wall, peak, output, phases = run([args.python, os.path.join(HERE, "direct_scipy.py"), kind, stem + ".json",
                                          repr(time.time())])
        direct_record = json.loads(output)
        direct_runs.append((wall, peak, phases))
        # Sizes are chosen by hand here, so the size limit, which protects unwary users, is lifted.
        wall, _, output, _ = run([args.zolmo, "solve", stem + ".mod", stem + ".dat", "--size-limit", str(10**15)])
        if not same_answer(direct_record, json.loads(output)):
            sys.exit("%s_%d: zolmo and the direct script disagree" % (kind, n))
        zolmo_runs.append(wall)
        _, _, _, phases = run([args.phases, stem + ".mod", stem + ".dat"])
        phase_runs.append(phases)
    median = statistics.median
    nnz = direct_runs[0][2]["nonzeros"]
    direct_split = {
        "generation": 0.0,
        "loading": median(r[2]["startup"] + r[2]["loading"] for r in direct_runs),
        "solver": median(r[2]["solver"] for r in direct_runs),
        "handback": median(r[0] - r[2]["startup"] - r[2]["loading"] - r[2]["solver"] for r in direct_runs),
    }
    return {
        "kind": kind, "n": n, "nnz": nnz,
        "direct_s": median(r[0] for r in direct_runs), "zolmo_s": median(zolmo_runs),
        "direct": direct_split, "zolmo": {phase: median(r[phase] for r in phase_runs) for phase in PHASES},
        "direct_kb": max(r[1] for r in direct_runs), "child_kb": max(r["child_kb"] for r in phase_runs),
    }


def split(phases):
    return " ".join("%6.2f" % phases[p] for p in PHASES)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zolmo", default=os.path.join(ROOT, "build", "zolmo"))
    parser.add_argument("--phases", default=os.path.join(ROOT, "build", "solve_phases"))
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--cases", default="transport:300,transport:1000,facility:100")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--workdir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zolmo-bench"))
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    header = "%-10s %5s %9s %8s %8s %6s   %-27s   %-27s %9s %9s %12s %12s" % (
        "model", "n", "nnz", "direct s", "zolmo s", "ratio", "direct: gen load solv back",
        "zolmo: gen load solv back", "direct MB", "child MB", "direct B/nnz", "child B/nnz")
    print(header)
    print("-" * len(header))
    for case in args.cases.split(","):
        kind, n = case.split(":")
        r = measure(args, kind, int(n))
        print("%-10s %5d %9d %8.2f %8.2f %6.2f   %s   %s %9.0f %9.0f %12.0f %12.0f" % (
            kind, r["n"], r["nnz"], r["direct_s"], r["zolmo_s"], r["zolmo_s"] / r["direct_s"], split(r["direct"]),
            split(r["zolmo"]), r["direct_kb"] / 1024, r["child_kb"] / 1024, r["direct_kb"] * 1024 / r["nnz"],
            r["child_kb"] * 1024 / r["nnz"]), flush=True)


if __name__ == "__main__":
    main()
