#!/usr/bin/python3
"""Peak resident memory of one command's whole process tree, for a model no direct script solves.

usage: bench/peak_memory.py [--seconds S] COMMAND [ARG ...]

Runs COMMAND and prints its wall time and the peak resident memory of the program and every
process it started, summed (sampled every 10 ms, as bench/run_solve.py samples it). With
--seconds the run is ended after S seconds, however far it got (for a solve that runs for
long after its memory has peaked); the command, its children and theirs end with this script
however it ends. What the size limit's figure of bytes a unit rests on:

    python3 bench/gen_large.py rows 1000000 /tmp/zolmo-bench
    python3 bench/peak_memory.py --seconds 120 build/zolmo solve /tmp/zolmo-bench/rows_1000000.mod /tmp/zolmo-bench/rows_1000000.dat
"""
import argparse
import os
import signal
import subprocess
import sys
import time

from run_solve import tree_kb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=None)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        sys.exit(__doc__)
    started = time.perf_counter()
    child = subprocess.Popen(args.command, stdout=subprocess.DEVNULL, start_new_session=True)
    peak = 0
    try:
        while child.poll() is None and (args.seconds is None or time.perf_counter() - started < args.seconds):
            peak = max(peak, tree_kb(child.pid))
            time.sleep(0.01)
    finally:
        ended = child.poll() is not None
        if not ended:
            os.killpg(child.pid, signal.SIGKILL)
        child.wait()
    print("%s after %.2f s, tree peak %d MiB" % ("exit status %d" % child.returncode if ended else "ended",
                                                 time.perf_counter() - started, peak // 1024))


if __name__ == "__main__":
    main()
