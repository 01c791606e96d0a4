#!/usr/bin/python3
"""End-to-end time and memory of `zolmo solve` against a directly written NumPy/SciPy script of the same model.

usage: bench/run_solve.py [--zolmo PATH] [--baseline PATH] [--exported] [--direct-huge-pages] [--lean]
                          [--phases PATH] [--python PATH]
                          [--cases transport:300,transport:600,transport:1000] [--reps 3] [--load N]
                          [--warm-memory MB] [--workdir DIR]

For every case (kind:size; the facility model is a MIP whose solver time grows fast), writes the
instance (bench/gen_large.py) and runs, alternately and --reps times each: the direct script
(bench/direct_scipy.py), `zolmo solve MODEL DATA` (the command as a user runs it: its wall time is
the figure compared), with --baseline the same command of another build, with --exported the script
`zolmo solve MODEL DATA --out py` exports (written once, then run by the same Python as the direct
script; its answer is read from what it prints), with --direct-huge-pages the direct script again
with the heap zolmo gives its Python child (GLIBC_TUNABLES=glibc.malloc.hugetlb=1: glibc's malloc
asks the kernel for huge pages), with --lean the lean direct script (bench/lean_scipy.py: the same
matrix built as leanly as NumPy allows, no dict of the columns by name, no JSON of the solution),
whose time outside the solver is the second yardstick, and build/solve_phases
(the same steps as zolmo, timed one by one). The run stops when the two disagree on the status or
the objective.

Prints, per case, medians with the spread (lowest-highest) in brackets: the direct script's and
zolmo's wall time, processor time (user and system, children included) and peak memory, and their
ratios (the ratios of the rounds), the solver alone (the direct script's
linprog call) and zolmo's time against it, each one's split into generation, loading (Python start-up
and imports, data and matrices), solver and hand-back (the solution back to the parent and printed;
the direct script's own dict and JSON), zolmo's processor time for generation (steadier than its wall
time on a loaded machine), and the peak resident memory of the whole process tree
(the program and every process it started, summed, sampled every 10 ms), also per
constraint-matrix nonzero. Both programs' records carry the time of their own linprog call
(stats.time), so each run also gives its time outside the solver: the solver's time on the same
matrix moves from run to run by more than zolmo's whole margin, and the ratio of the times
outside it shows what zolmo itself adds or saves (with --lean also against the lean script's);
each program's own solver call against the direct script's shows what the heap it runs with
does to the solver.

--load N keeps N processes spinning on the processor for the whole run, so that a figure on a
loaded machine can be taken again under the same load; they end with the run however it ends.

--warm-memory MB touches and frees MB of memory right before each program runs, outside its
figures: on a VM that hands free memory back to its host, the programs then run on memory that is
backed, as on a machine whose memory stays backed (see back_memory).
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import threading
import time

from busy_load import BusyLoad
from spread import spread

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PHASES = ("generation", "loading", "solver", "handback")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024
# The environment in which zolmo runs its Python child: glibc's malloc asks for huge pages.
HUGE_PAGE_HEAP = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.hugetlb=1")
# Touches every page of argv[1] bytes of fresh memory (on huge pages where the kernel gives them).
TOUCH_AND_FREE = """
import mmap, sys
size = int(sys.argv[1])
memory = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
memory.madvise(mmap.MADV_HUGEPAGE)
memory[::mmap.PAGESIZE] = b"\\1" * (size // mmap.PAGESIZE)
"""


def tree_kb(root):
    """Resident kilobytes of `root` and all its descendants now."""
    total, pending = 0, [root]
    while pending:
        pid = pending.pop()
        try:
            with open("/proc/%d/statm" % pid) as statm:
                total += int(statm.read().split()[1]) * PAGE_KB
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as children:
                    pending.extend(int(child) for child in children.read().split())
        except (OSError, ValueError):
            continue
    return total


def back_memory(mb):
    """Touches `mb` megabytes of fresh memory and frees them again, in a process of its own.

    A VM whose balloon reports free memory to its host (free page reporting) hands memory that
    lay free for a moment back to the host, and the next program to use it waits while the host
    backs it again, page by page: on the development VM 0.75 GB/s against 10 GB/s for memory
    freed just before. Run right before a program, this gives it memory that is backed, as a
    machine whose memory stays backed would. (In this process it would raise every later
    child's ru_maxrss: a child starts with its parent's peak.)"""
    if mb > 0:
        subprocess.run([sys.executable, "-c", TOUCH_AND_FREE, str(mb << 20)], check=True)


def run(command, env=None):
    """(wall seconds, processor seconds (user and system, the process and the children it
    waited for), peak resident kilobytes of the process tree, standard output, last line of
    standard error as JSON or None)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.perf_counter()
        child = subprocess.Popen(command, stdout=out, stderr=err, env=env)
        peak = [0]
        done = threading.Event()

        def sample():
            while not done.wait(0.01):
                peak[0] = max(peak[0], tree_kb(child.pid))

        sampler = threading.Thread(target=sample)
        sampler.start()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - started
        done.set()
        sampler.join()
        child.returncode = status
        out.seek(0)
        err.seek(0)
        output, errors = out.read().decode(), err.read().decode()
    if status != 0:
        sys.exit("%s failed:\n%s" % (" ".join(command), errors[-2000:]))
    lines = errors.strip().splitlines()
    # A process too short for the sampler has its own peak, which is no floor otherwise: a child
    # starts with this process's resident set as its peak, and this one holds the output of the
    # runs before.
    return (wall, usage.ru_utime + usage.ru_stime, peak[0] or usage.ru_maxrss, output,
            json.loads(lines[-1]) if lines and lines[-1].startswith("{") else None)


def same_answer(direct, zolmo):
    if direct.get("status") != zolmo.get("status"):
        return False
    a, b = direct.get("objective_value"), zolmo.get("objective_value")
    return a is None and b is None or a is not None and b is not None and math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-6)


def exported_answer(output):
    """The status and objective that an exported script prints."""
    objective = [line for line in output.splitlines() if line.startswith("Objective value: ")]
    if "Optimal solution found:" not in output or not objective:
        return {"status": "not optimal", "objective_value": None}
    return {"status": "OPTIMAL", "objective_value": float(objective[-1].split(": ", 1)[1])}


def solver_seconds(record):
    """The time of the solver call a results record reports."""
    return record["stats"]["time"]


def measure(args, kind, n):
    stem = os.path.join(args.workdir, "%s_%d" % (kind, n))
    if not os.path.exists(stem + ".json"):
        subprocess.run([sys.executable, os.path.join(HERE, "gen_large.py"), kind, str(n), args.workdir], check=True)
    # Sizes are chosen by hand here, so the size limit, which protects unwary users, is lifted.
    solve = ["solve", stem + ".mod", stem + ".dat", "--size-limit", str(10**15)]
    builds = [("zolmo", [args.zolmo] + solve)] + ([("baseline", [args.baseline] + solve)] if args.baseline else [])
    direct = [args.python, os.path.join(HERE, "direct_scipy.py"), kind, stem + ".json"]
    # Their phases are not read, so the launch time they are given does not matter.
    if args.direct_huge_pages:
        builds.append(("direct, huge pages", direct + ["0"]))
    if args.lean:
        builds.append(("lean", [args.python, os.path.join(HERE, "lean_scipy.py"), kind, stem + ".json", "0"]))
    if args.exported:
        # The script as `zolmo solve ... --out py` exports it, written once and run as a user runs it.
        script = stem + ".exported.py"
        subprocess.run([args.zolmo] + solve + ["--out", "py", "--out-file", script], check=True)
        builds.append(("exported", [args.python, script]))
    runs = {"direct": [], "phases": []}
    runs.update({name: [] for name, _ in builds})
    for round_number in range(args.reps):
        back_memory(args.warm_memory)
        wall, cpu, peak, output, phases = run(direct + [repr(time.time())])
        direct_record = json.loads(output)
        runs["direct"].append((wall, peak, phases, wall - solver_seconds(direct_record), cpu))
        # The programs take turns at running right after the direct script, so that the place
        # in the round favours none.
        order = builds[round_number % len(builds):] + builds[:round_number % len(builds)]
        for name, command in order:
            back_memory(args.warm_memory)
            wall, cpu, peak, output, _ = run(command, HUGE_PAGE_HEAP if name == "direct, huge pages" else None)
            record = exported_answer(output) if name == "exported" else json.loads(output)
            if not same_answer(direct_record, record):
                sys.exit("%s_%d: %s and the direct script disagree" % (kind, n, name))
            solver = None if name == "exported" else solver_seconds(record)
            runs[name].append((wall, peak, None if solver is None else wall - solver, cpu, solver))
        back_memory(args.warm_memory)
        _, _, _, _, phases = run([args.phases, stem + ".mod", stem + ".dat"])
        runs["phases"].append(phases)
    direct = runs["direct"]
    result = {
        "kind": kind, "n": n, "nnz": direct[0][2]["nonzeros"],
        "direct_s": [r[0] for r in direct],
        "solver_s": [r[2]["solver"] for r in direct],
        "direct_split": {
            "generation": [0.0],
            "loading": [r[2]["startup"] + r[2]["loading"] for r in direct],
            "solver": [r[2]["solver"] for r in direct],
            "handback": [r[0] - r[2]["startup"] - r[2]["loading"] - r[2]["solver"] for r in direct],
        },
        "zolmo_split": {phase: [r[phase] for r in runs["phases"]] for phase in PHASES},
        "generation_cpu": [r["generation_cpu"] for r in runs["phases"]],
        "direct_kb": [r[1] for r in direct],
        "direct_outside": [r[3] for r in direct],
        "direct_cpu": [r[4] for r in direct],
    }
    for name, _ in builds:
        result[name + "_s"] = [r[0] for r in runs[name]]
        result[name + "_kb"] = [r[1] for r in runs[name]]
        result[name + "_cpu"] = [r[3] for r in runs[name]]
        result[name + "_ratio"] = [z[0] / d[0] for z, d in zip(runs[name], direct)]
        result[name + "_cpu_ratio"] = [z[3] / d[4] for z, d in zip(runs[name], direct)]
        result[name + "_kb_ratio"] = [z[1] / d[1] for z, d in zip(runs[name], direct)]
        result[name + "_over_solver"] = [z[0] / d[2]["solver"] for z, d in zip(runs[name], direct)]
        if name != "exported":
            result[name + "_solver"] = [r[4] for r in runs[name]]
            result[name + "_solver_ratio"] = [z[4] / d[2]["solver"] for z, d in zip(runs[name], direct)]
            result[name + "_outside"] = [r[2] for r in runs[name]]
            result[name + "_outside_ratio"] = [z[2] / d[3] for z, d in zip(runs[name], direct)]
    if args.lean:
        for name, _ in builds:
            if name not in ("exported", "lean"):
                result[name + "_outside_lean_ratio"] = [z[2] / l[2] for z, l in zip(runs[name], runs["lean"])]
    return result


def report(result, builds):
    nnz = result["nnz"]
    print("%s n=%d, %d nonzeros (medians of %d rounds, [lowest-highest])" % (
        result["kind"], result["n"], nnz, len(result["direct_s"])))
    print("  direct script        %s s, CPU %s s, tree peak %s MB (%s B/nonzero)" % (
        spread(result["direct_s"]), spread(result["direct_cpu"]), spread([kb / 1024 for kb in result["direct_kb"]], 0),
        spread([kb * 1024 / nnz for kb in result["direct_kb"]], 0)))
    print("  solver alone         %s s (the direct script's linprog call)" % spread(result["solver_s"]))
    for name in builds:
        print("  %-20s %s s, %s x direct, %s x solver alone; CPU %s s, %s x direct; tree peak %s MB "
              "(%s B/nonzero), %s x direct" % (
                  name, spread(result[name + "_s"]), spread(result[name + "_ratio"]),
                  spread(result[name + "_over_solver"]), spread(result[name + "_cpu"]),
                  spread(result[name + "_cpu_ratio"]), spread([kb / 1024 for kb in result[name + "_kb"]], 0),
                  spread([kb * 1024 / nnz for kb in result[name + "_kb"]], 0), spread(result[name + "_kb_ratio"])))
    print("  outside the solver   direct %s s, %s" % (spread(result["direct_outside"]), ", ".join(
        "%s %s s (%s x direct)" % (name, spread(result[name + "_outside"]), spread(result[name + "_outside_ratio"]))
        for name in builds if name != "exported")))
    print("  own solver call      %s" % ", ".join(
        "%s %s s (%s x direct)" % (name, spread(result[name + "_solver"]), spread(result[name + "_solver_ratio"]))
        for name in builds if name != "exported"))
    if "lean" in builds:
        print("  outside, x lean      %s" % ", ".join(
            "%s %s" % (name, spread(result[name + "_outside_lean_ratio"]))
            for name in builds if name not in ("exported", "lean")))
    for label, split in (("direct split", result["direct_split"]), ("zolmo split", result["zolmo_split"])):
        print("  %-20s %s" % (label, ", ".join("%s %s" % (phase, spread(split[phase])) for phase in PHASES)))
    print("  %-20s %s s of processor time (user and system)" % ("zolmo generation", spread(result["generation_cpu"])))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zolmo", default=os.path.join(ROOT, "build", "zolmo"))
    parser.add_argument("--baseline", help="another build's zolmo, run alternately with --zolmo")
    parser.add_argument("--phases", default=os.path.join(ROOT, "build", "solve_phases"))
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--cases", default="transport:300,transport:600,transport:1000")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--load", type=int, default=0, help="processes kept busy beside the run")
    parser.add_argument("--exported", action="store_true",
                        help="also run the script that `zolmo solve --out py` exports, as a user runs it")
    parser.add_argument("--direct-huge-pages", action="store_true",
                        help="also run the direct script with the huge-page heap zolmo gives its Python child")
    parser.add_argument("--lean", action="store_true",
                        help="also run the lean direct script, the second yardstick of the time outside the solver")
    parser.add_argument("--warm-memory", type=int, default=0, metavar="MB",
                        help="back MB of memory right before each program runs (see back_memory)")
    parser.add_argument("--workdir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "zolmo-bench"))
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    builds = (["zolmo"] + (["baseline"] if args.baseline else []) + (["exported"] if args.exported else [])
              + (["direct, huge pages"] if args.direct_huge_pages else []) + (["lean"] if args.lean else []))
    with BusyLoad(args.load):
        for case in args.cases.split(","):
            kind, n = case.split(":")
            report(measure(args, kind, int(n)), builds)


if __name__ == "__main__":
    main()
