#!/usr/bin/python3
"""Opening and typing in large model and data files in the workbench, against another build.

usage: bench/large_files.py [--bench PATH] [--peer PATH] [--megabytes 5] [--reps 5]

Runs build/large_files_bench (each run under a display of its own, xvfb-run -a) --reps
times, and in turn with it the same program of the --peer build when one is given (another
build's build/large_files_bench: its source file copied into that tree and built there).
Prints, for the model and the data file and for each program, the median of the runs with
their spread (lowest-highest) of: the time from Open to the file's first picture in the
editor ("painted"), the longest stall of the window from Open until every pass it started
is over, the time until then, and the same two for one key typed in the middle of the view.
The goals: painted within 200 ms, no stall over 100 ms for the key.
"""
import argparse
import json
import os
import statistics
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIGURES = [("painted", "painted, ms"), ("open_stall", "longest stall after Open, ms"),
           ("open_settled", "Open settled, ms"), ("key_stall", "longest stall after a key, ms"),
           ("key_settled", "key settled, ms")]


def run(program, megabytes):
    out = subprocess.run(["xvfb-run", "-a", program, str(megabytes)], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return json.loads(out[out.index("{"):])


def shown(values):
    return "%.0f (%.0f-%.0f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "large_files_bench"))
    parser.add_argument("--peer")
    parser.add_argument("--megabytes", type=float, default=5)
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()
    programs = [("this build", args.bench)] + ([("peer", args.peer)] if args.peer else [])
    results = {name: [] for name, _ in programs}
    for _ in range(args.reps):
        for name, program in programs:
            results[name].append(run(program, args.megabytes))
    for kind in ("model", "data"):
        size = results[programs[0][0]][0][kind]["megabytes"]
        print("%s file, %.1f MB, medians of %d runs (spread):" % (kind, size, args.reps))
        print("  %-34s %s" % ("", "".join("%-22s" % name for name, _ in programs)))
        for key, label in FIGURES:
            print("  %-34s %s" % (label, "".join("%-22s" % shown([r[kind][key] for r in results[name]])
                                                 for name, _ in programs)))


if __name__ == "__main__":
    main()
