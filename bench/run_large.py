#!/usr/bin/python3
"""Generation time and peak memory of zolmo on large models, against glpsol --check.

usage: bench/run_large.py [--zolmo PATH] [--sizes 250,1000] [--kinds queens,transport,facility]
                          [--reps 3] [--workdir DIR]

For every kind and size, writes the instance (bench/gen_large.py), then runs, alternately and
--reps times each, `zolmo solve MODEL DATA --out py --out-file SCRIPT` (generation only) and
`glpsol --check -m MODEL.gmpl` (translation only) under /usr/bin/time -v. Prints the median
wall time of each, their ratio, the largest peak resident set of each, zolmo's peak bytes per
nonzero, and per kind the slope of time and memory against nonzeros from the smallest to the
largest size (1.0 is linear growth).

Nonzeros are counted twice: the constraint matrix entries of the script zolmo wrote (A_eq and
A_ub), and the nonzeros glpsol reports for the same model, which include the objective row;
the run stops if the two models' constraint matrices differ in size.
Needs glpsol (Debian package glpk-utils) and GNU time (package time) at /usr/bin/time.
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def timed(command):
    """(wall seconds, peak resident kilobytes, exit status, output) of one run."""
    run = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", run.stdout)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stdout).group(1))
    status = re.search(r"Exit status: (\d+)", run.stdout)
    return seconds, peak, int(status.group(1)) if status else run.returncode, run.stdout


def matrix_nonzeros(script):
    """Entries of A_eq and A_ub in a generated script: the lengths of their row lists."""
    count = 0
    with open(script) as text:
        for line in text:
            if line.startswith(("A_eq_rows = [", "A_ub_rows = [")):
                body = line[line.index("[") + 1:line.rindex("]")].strip()
                count += body.count(",") + 1 if body else 0
    return count


def glpsol_nonzeros(output):
    """(nonzeros with the objective row, nonzeros of the objective row) as glpsol --check reports them."""
    matrix = re.search(r"Number of non-zeros \(matrix\) *= *(\d+)", output)
    objective = re.search(r"Number of non-zeros \(objrow\) *= *(\d+)", output)
    return int(matrix.group(1)) if matrix else 0, int(objective.group(1)) if objective else 0


def measure(args, kind, n):
    stem = os.path.join(args.workdir, "%s_%d" % (kind, n))
    if not os.path.exists(stem + ".gmpl"):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_large.py"), kind, str(n), args.workdir], check=True)
    # Sizes are chosen by hand here, so the size limit, which protects unwary users, is lifted.
    zolmo_cmd = [args.zolmo, "solve", stem + ".mod", stem + ".dat", "--out", "py", "--out-file", stem + ".py",
                 "--size-limit", str(10**15)]
    glpsol_cmd = ["glpsol", "--check", "-m", stem + ".gmpl"]
    zolmo, glpsol = [], []
    for _ in range(args.reps):
        for runs, command, name in ((zolmo, zolmo_cmd, "zolmo"), (glpsol, glpsol_cmd, "glpsol")):
            seconds, peak, status, output = timed(command)
            if status != 0:
                sys.exit("%s failed on %s_%d:\n%s" % (name, kind, n, output[-2000:]))
            runs.append((seconds, peak, output))
    nnz = matrix_nonzeros(stem + ".py")
    glpk_nnz, glpk_objective = glpsol_nonzeros(glpsol[0][2])
    if glpk_nnz - glpk_objective != nnz:
        sys.exit("%s_%d: zolmo's matrix has %d nonzeros, glpsol's %d: the models differ" % (
            kind, n, nnz, glpk_nnz - glpk_objective))
    return {
        "kind": kind, "n": n, "nnz": nnz, "glpk_nnz": glpk_nnz,
        "zolmo_s": statistics.median(r[0] for r in zolmo), "glpsol_s": statistics.median(r[0] for r in glpsol),
        "zolmo_kb": max(r[1] for r in zolmo), "glpsol_kb": max(r[1] for r in glpsol),
    }


def slope(small, large, key):
    return math.log(large[key] / small[key]) / math.log(large["nnz"] / small["nnz"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zolmo", default=os.path.join(ROOT, "build", "zolmo"))
    parser.add_argument("--sizes", default="250,1000")
    parser.add_argument("--kinds", default="queens,transport,facility")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--workdir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zolmo-bench"))
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    header = "%-10s %5s %9s %9s %9s %9s %6s %9s %9s %7s %7s" % (
        "model", "n", "nnz", "glpk nnz", "zolmo s", "glpsol s", "ratio", "zolmo MB", "glpsol MB", "B/nnz",
        "B/gnnz")
    print(header)
    print("-" * len(header))
    results = {}
    for kind in args.kinds.split(","):
        for n in sizes:
            r = measure(args, kind, n)
            results[(kind, n)] = r
            print("%-10s %5d %9d %9d %9.2f %9.2f %6.2f %9.0f %9.0f %7.0f %7.0f" % (
                kind, n, r["nnz"], r["glpk_nnz"], r["zolmo_s"], r["glpsol_s"], r["zolmo_s"] / r["glpsol_s"],
                r["zolmo_kb"] / 1024, r["glpsol_kb"] / 1024, r["zolmo_kb"] * 1024 / r["nnz"],
                r["zolmo_kb"] * 1024 / r["glpk_nnz"]), flush=True)
    if len(sizes) > 1:
        print("\nGrowth from n = %d to n = %d (log-log slope against nonzeros; 1.0 is linear):" % (sizes[0], sizes[-1]))
        for kind in args.kinds.split(","):
            small, large = results[(kind, sizes[0])], results[(kind, sizes[-1])]
            print("%-10s time %.2f  memory %.2f" % (kind, slope(small, large, "zolmo_s"), slope(small, large, "zolmo_kb")))


if __name__ == "__main__":
    main()
