#!/usr/bin/python3
"""Diagrams at 200 shapes (a root, 20 branches, their leaves, made from an outline): `diagramOp` moving
one shape (the model read, changed, written with the note's outline, redrawn as SVG) and a `layout`
change (everything placed afresh), timed on the real host through its pipes as the shell calls it.
Medians of RUNS calls each, printed with the load average.

Usage: bench/diagrams_bench.py HOST_BINARY [--runs N]
"""
import argparse
import json
import statistics
import subprocess
import tempfile
import time


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Host:
    def __init__(self, binary, data_dir):
        self.proc = subprocess.Popen([binary, "--data-dir", data_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.next_id = 1

    def call(self, method, params):
        request_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": request_id, "method": method, "params": params}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = json.loads(self.proc.stdout.readline())
            if line.get("id") == request_id:
                if "error" in line:
                    raise RuntimeError(f"{method}: {line['error']}")
                return line.get("result")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def median_ms(host, diagram, ops, runs):
    times = []
    for k in range(runs):
        start = time.perf_counter()
        answer = host.call("diagramOp", {"id": diagram, "op": ops[k % len(ops)]})
        times.append((time.perf_counter() - start) * 1000)
        assert answer is not None
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as data:
        host = Host(args.host, data)
        lines = ["Root"]
        for i in range(20):
            lines.append(f"  Branch {i}")
            lines += [f"    Leaf {i}.{j}" for j in range(9)]
        diagram = host.call("diagramNew", {"outline": "\n".join(lines[:200])})["id"]
        shapes = len(host.call("noteGet", {"id": diagram})["diagram"]["nodes"])
        moves = [{"kind": "move", "ids": ["n2"], "dx": dx, "dy": 0} for dx in (1, -1)]
        layouts = [{"kind": "layout", "layout": name} for name in ("balanced", "right")]
        move = median_ms(host, diagram, moves, args.runs)
        layout = median_ms(host, diagram, layouts, args.runs)
        host.close()
    print(f"diagramOp on {shapes} shapes, median of {args.runs}: move {move:.1f} ms, layout {layout:.1f} ms "
          f"(load average {load()})")


if __name__ == "__main__":
    main()
