#!/usr/bin/python3
"""Generation time and peak memory of zolmo on large models, against glpsol --check.

usage: bench/run_large.py [--zolmo PATH] [--peer PATH] [--sizes 250,1000] [--kinds queens,transport,facility]
                          [--reps 3] [--load N] [--workdir DIR]

For every kind and size, writes the instance (bench/gen_large.py), then runs, in turn and
--reps times each, `zolmo solve MODEL DATA --out py --out-file SCRIPT` (generation only),
the same with the --peer build when one is given (another build of zolmo, such as main's),
and `glpsol --check -m MODEL.gmpl` (translation only), each under /usr/bin/time -v. Prints
for each program the median wall time with the spread of the runs (lowest-highest), zolmo's
ratio to glpsol (and to the peer), the same for the CPU time (user and system; on a machine
that other work loads, wall time mostly measures the wait for a processor), the largest peak
resident set, and zolmo's peak bytes per nonzero and per row; per kind also the slope of time and memory against nonzeros from the
smallest to the largest size (1.0 is linear growth). The peer's script must be the same
byte for byte as zolmo's.

Nonzeros are counted twice: the constraint matrix entries of the script zolmo wrote (A_eq and
A_ub), and the nonzeros glpsol reports for the same model, which include the objective row;
the run stops if the two models' constraint matrices differ in size. Rows are the
constraint rows glpsol reports, the objective row left out.
--load N keeps N processes spinning on the processor for the whole run (as bench/run_solve.py
does), so that a figure on a loaded machine can be taken again under the same load.
Needs glpsol (Debian package glpk-utils) and GNU time (package time) at /usr/bin/time.
"""
import argparse
import binascii
import filecmp
import math
import os
import re
import statistics
import subprocess
import sys
import zlib

from busy_load import BusyLoad

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def timed(command):
    """(wall seconds, peak resident kilobytes, exit status, output, CPU seconds) of one run."""
    run = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", run.stdout)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([\d.]+)" % kind, run.stdout).group(1))
              for kind in ("User", "System"))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stdout).group(1))
    status = re.search(r"Exit status: (\d+)", run.stdout)
    return seconds, peak, int(status.group(1)) if status else run.returncode, run.stdout, cpu


def matrix_nonzeros(script):
    """Entries of A_eq and A_ub in a generated script: the lengths of their row lists, written as
    list literals ("[0, 0, 1]") or, when long, packed (integers deflated and in base64, in four
    or eight bytes each as their dtype says:
    "np.frombuffer(_zlib.decompress(_binascii.a2b_base64('eAFj...')), dtype='<i4')")."""
    count = 0
    with open(script) as text:
        for line in text:
            if line.startswith(("A_eq_rows = [", "A_ub_rows = [")):
                body = line[line.index("[") + 1:line.rindex("]")].strip()
                count += body.count(",") + 1 if body else 0
            elif line.startswith(("A_eq_rows = np.frombuffer(", "A_ub_rows = np.frombuffer(")):
                body = line[line.index("'") + 1:line.index("'", line.index("'") + 1)]
                width = int(re.search(r"dtype='<i(\d)'", line).group(1))
                count += len(zlib.decompress(binascii.a2b_base64(body))) // width
    return count


def glpsol_counts(output):
    """(rows without the objective, nonzeros with the objective row, nonzeros of the objective row)
    as glpsol --check reports them."""
    rows = re.search(r"Number of rows *= *(\d+)", output)
    matrix = re.search(r"Number of non-zeros \(matrix\) *= *(\d+)", output)
    objective = re.search(r"Number of non-zeros \(objrow\) *= *(\d+)", output)
    return (int(rows.group(1)) - 1 if rows else 0, int(matrix.group(1)) if matrix else 0,
            int(objective.group(1)) if objective else 0)


def summary(runs):
    """Median, lowest and highest wall time, the largest peak in kilobytes, and median, lowest
    and highest CPU time (user and system), of some runs."""
    times = [r[0] for r in runs]
    cpu = [r[3] for r in runs]
    return (statistics.median(times), min(times), max(times), max(r[1] for r in runs),
            statistics.median(cpu), min(cpu), max(cpu))


def measure(args, kind, n):
    stem = os.path.join(args.workdir, "%s_%d" % (kind, n))
    if not os.path.exists(stem + ".gmpl"):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_large.py"), kind, str(n), args.workdir], check=True)
    # Sizes are chosen by hand here, so the size limit, which protects unwary users, is lifted.
    def zolmo_cmd(program, script):
        return [program, "solve", stem + ".mod", stem + ".dat", "--out", "py", "--out-file", script,
                "--size-limit", str(10**15)]
    commands = [("zolmo", zolmo_cmd(args.zolmo, stem + ".py"))]
    if args.peer:
        commands.append(("peer", zolmo_cmd(args.peer, stem + ".peer.py")))
    commands.append(("glpsol", ["glpsol", "--check", "-m", stem + ".gmpl"]))
    runs = {name: [] for name, _ in commands}
    for _ in range(args.reps):
        for name, command in commands:
            seconds, peak, status, output, cpu = timed(command)
            if status != 0:
                sys.exit("%s failed on %s_%d:\n%s" % (name, kind, n, output[-2000:]))
            runs[name].append((seconds, peak, output, cpu))
    if args.peer and not filecmp.cmp(stem + ".py", stem + ".peer.py", shallow=False):
        sys.exit("%s_%d: the peer's script differs from zolmo's" % (kind, n))
    nnz = matrix_nonzeros(stem + ".py")
    rows, glpk_nnz, glpk_objective = glpsol_counts(runs["glpsol"][0][2])
    if glpk_nnz - glpk_objective != nnz:
        sys.exit("%s_%d: zolmo's matrix has %d nonzeros, glpsol's %d: the models differ" % (
            kind, n, nnz, glpk_nnz - glpk_objective))
    result = {"kind": kind, "n": n, "nnz": nnz, "glpk_nnz": glpk_nnz, "rows": rows}
    for name in runs:
        result[name] = summary(runs[name])
    return result


def slope(small, large, key):
    return math.log(large[key] / small[key]) / math.log(large["nnz"] / small["nnz"])


def timing(summary_of_runs, cpu=False):
    median, low, high = summary_of_runs[4:7] if cpu else summary_of_runs[0:3]
    return "%.2f (%.2f-%.2f)" % (median, low, high)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zolmo", default=os.path.join(ROOT, "build", "zolmo"))
    parser.add_argument("--peer", help="another build of zolmo, run in turn with --zolmo")
    parser.add_argument("--sizes", default="250,1000")
    parser.add_argument("--kinds", default="queens,transport,facility")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--load", type=int, default=0, help="processes kept busy beside the run")
    parser.add_argument("--workdir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zolmo-bench"))
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    with BusyLoad(args.load):
        run(args)


def run(args):
    sizes = [int(s) for s in args.sizes.split(",")]
    names = ["zolmo"] + (["peer"] if args.peer else []) + ["glpsol"]
    header = "%-10s %8s %9s %9s %9s" % ("model", "n", "rows", "nnz", "glpk nnz")
    header += "".join(" %19s" % ("%s s" % name) for name in names)
    header += " %6s" % "ratio" + (" %9s" % "to peer" if args.peer else "")
    header += "".join(" %19s" % ("%s cpu s" % name) for name in names)
    header += " %6s" % "cpu r" + (" %9s" % "cpu peer" if args.peer else "")
    header += "".join(" %9s" % ("%s MB" % name) for name in names) + " %7s %7s %7s" % ("B/nnz", "B/gnnz", "B/row")
    print(header)
    print("-" * len(header))
    results = {}
    for kind in args.kinds.split(","):
        for n in sizes:
            r = measure(args, kind, n)
            results[(kind, n)] = r
            r["zolmo_s"], r["zolmo_kb"] = r["zolmo"][0], r["zolmo"][3]
            line = "%-10s %8d %9d %9d %9d" % (kind, n, r["rows"], r["nnz"], r["glpk_nnz"])
            line += "".join(" %19s" % timing(r[name]) for name in names)
            line += " %6.2f" % (r["zolmo"][0] / r["glpsol"][0])
            line += " %9.2f" % (r["zolmo"][0] / r["peer"][0]) if args.peer else ""
            line += "".join(" %19s" % timing(r[name], cpu=True) for name in names)
            line += " %6.2f" % (r["zolmo"][4] / r["glpsol"][4])
            line += " %9.2f" % (r["zolmo"][4] / r["peer"][4]) if args.peer else ""
            line += "".join(" %9.0f" % (r[name][3] / 1024) for name in names)
            peak = r["zolmo"][3] * 1024
            line += " %7.0f %7.0f %7.0f" % (peak / r["nnz"], peak / r["glpk_nnz"], peak / r["rows"] if r["rows"] else 0)
            print(line, flush=True)
    if len(sizes) > 1:
        print("\nGrowth from n = %d to n = %d (log-log slope against nonzeros; 1.0 is linear):" % (sizes[0], sizes[-1]))
        for kind in args.kinds.split(","):
            small, large = results[(kind, sizes[0])], results[(kind, sizes[-1])]
            print("%-10s time %.2f  memory %.2f" % (kind, slope(small, large, "zolmo_s"), slope(small, large, "zolmo_kb")))


if __name__ == "__main__":
    main()
