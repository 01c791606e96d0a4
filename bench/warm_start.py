#!/usr/bin/python3
"""A small solve through the compile tool server against a fresh `zolmo solve` of the same model.

usage: bench/warm_start.py [--zolmo PATH] [--server PATH] [--baseline-server PATH]
                           [--model examples/diet.mod] [--data examples/diet.dat] [--reps 9] [--pause 1.0]

Starts the tool server (zolmo-compile-tools, and with --baseline-server another build's as well),
initializes it as an MCP client does (JSON-RPC lines on its standard input and output), then runs,
alternately and --reps times each: `zolmo solve MODEL DATA` (a new process, as a user runs it) and
a solve_files_tool call of the same files to each server, timed from the request written to the
answer read. Between rounds it pauses --pause seconds, as an agent thinks between calls. Prints
the medians with the spread (lowest-highest) in brackets and each server's time against the
fresh command's, round by round.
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


class Server:
    """A tool server driven over its standard input and output."""

    def __init__(self, program):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, start_new_session=True)
        self.next_id = 0
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "warm_start bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        while True:
            line = self.process.stdout.readline()
            if not line:
                self.log.seek(0)
                sys.exit("the server ended:\n" + self.log.read().decode()[-2000:])
            answer = json.loads(line)
            if answer.get("id") == self.next_id:
                return answer

    def solve(self, model, data):
        started = time.perf_counter()
        answer = self.request("tools/call", {"name": "solve_files_tool",
                                             "arguments": {"model_path": model, "data_path": data}})
        wall = time.perf_counter() - started
        result = answer.get("result", {})
        if "error" in answer or result.get("isError"):
            sys.exit("the server's solve failed: %s" % json.dumps(answer)[:2000])
        return wall, result.get("structuredContent", {})

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()


def fresh_solve(zolmo, model, data):
    started = time.perf_counter()
    output = subprocess.run([zolmo, "solve", model, data], stdout=subprocess.PIPE, check=True).stdout
    return time.perf_counter() - started, json.loads(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zolmo", default=os.path.join(ROOT, "build", "zolmo"))
    parser.add_argument("--server", default=os.path.join(ROOT, "build", "zolmo-compile-tools"))
    parser.add_argument("--baseline-server", help="another build's zolmo-compile-tools, run alternately")
    parser.add_argument("--model", default=os.path.join(ROOT, "examples", "diet.mod"))
    parser.add_argument("--data", default=os.path.join(ROOT, "examples", "diet.dat"))
    parser.add_argument("--reps", type=int, default=9)
    parser.add_argument("--pause", type=float, default=1.0)
    args = parser.parse_args()
    model, data = os.path.abspath(args.model), os.path.abspath(args.data)
    servers = [("server", Server(args.server))]
    if args.baseline_server:
        servers.append(("baseline server", Server(args.baseline_server)))
    times = {name: [] for name in ["fresh zolmo solve"] + [name for name, _ in servers]}
    try:
        for _ in range(args.reps):
            time.sleep(args.pause)
            wall, fresh = fresh_solve(args.zolmo, model, data)
            times["fresh zolmo solve"].append(wall)
            for name, server in servers:
                wall, record = server.solve(model, data)
                if record.get("objective_value") != fresh.get("objective_value"):
                    sys.exit("%s and the fresh solve disagree" % name)
                times[name].append(wall)
    finally:
        for _, server in servers:
            server.close()
    fresh = times["fresh zolmo solve"]
    print("%s (medians of %d rounds, [lowest-highest])" % (os.path.basename(model), args.reps))
    for name, walls in times.items():
        ratio = "" if walls is fresh else ", %s x the fresh solve" % spread([w / f for w, f in zip(walls, fresh)], 3)
        print("  %-18s %s s%s" % (name, spread(walls, 3), ratio))


if __name__ == "__main__":
    main()
