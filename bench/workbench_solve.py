#!/usr/bin/python3
"""A small solve through the workbench's solve child: started ahead of the solve, against started for it.

usage: bench/workbench_solve.py [--child PATH] [--model examples/diet.mod] [--data examples/diet.dat]
                                [--solver scipy] [--reps 9] [--pause 2.0]

Drives build/zolmo-solve-child as the workbench window does (the request on its standard input,
the one framed message on its standard output) and alternates, --reps times each:
- ahead: the child is started, left --pause seconds (the window keeps it while the user edits),
  then handed the request; timed from the request written to the message read;
- fresh: the child is started and handed the request at once, as the window did before it kept
  one ahead; timed from the start to the message read.
Prints the medians with the spread (lowest-highest) in brackets and ahead against fresh.
"""
import argparse
import os
import subprocess
import sys
import time

from spread import spread

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def start(child):
    return subprocess.Popen([child], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def hand(process, model, data, solver):
    process.stdin.write(b"\0".join(os.fsencode(field) for field in (model, data, solver, data)))
    process.stdin.close()
    message = process.stdout.read()
    process.wait()
    header = message.split(b"\n", 1)[0].decode()
    if not header.startswith("success "):
        sys.exit("the solve failed: %s" % message[:2000].decode(errors="replace"))


def ahead(args):
    process = start(args.child)
    time.sleep(args.pause)
    started = time.perf_counter()
    hand(process, args.model, args.data, args.solver)
    return time.perf_counter() - started


def fresh(args):
    started = time.perf_counter()
    hand(start(args.child), args.model, args.data, args.solver)
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--child", default=os.path.join(ROOT, "build", "zolmo-solve-child"))
    parser.add_argument("--model", default=os.path.join(ROOT, "examples", "diet.mod"))
    parser.add_argument("--data", default=os.path.join(ROOT, "examples", "diet.dat"))
    parser.add_argument("--solver", default="scipy")
    parser.add_argument("--reps", type=int, default=9)
    parser.add_argument("--pause", type=float, default=2.0)
    args = parser.parse_args()
    args.model = os.path.abspath(args.model)
    args.data = os.path.abspath(args.data)

    times = {"fresh": [], "ahead": []}
    for _ in range(args.reps):
        times["fresh"].append(fresh(args))
        times["ahead"].append(ahead(args))
    ratios = [a / f for a, f in zip(times["ahead"], times["fresh"])]
    print("fresh child (started for the solve): %s s" % spread(times["fresh"], 3))
    print("child started ahead:                 %s s" % spread(times["ahead"], 3))
    print("ahead against fresh:                 %s" % spread(ratios, 3))


if __name__ == "__main__":
    main()
