"""Processes that keep the machine loaded while a bench script runs."""
import os
import subprocess
import sys


class BusyLoad:
    """`count` processes that keep a processor each busy until the run ends. Each also ends as
    soon as this process has gone, however it went."""

    SPIN = ("import os, sys\nparent = int(sys.argv[1])\n"
            "while os.getppid() == parent:\n    for _ in range(100000): pass")

    def __init__(self, count):
        self.count = count
        self.spinners = []

    def __enter__(self):
        for _ in range(self.count):
            self.spinners.append(subprocess.Popen([sys.executable, "-c", self.SPIN, str(os.getpid())],
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return self

    def __exit__(self, *exc):
        for spinner in self.spinners:
            spinner.kill()
            spinner.wait()
        return False
