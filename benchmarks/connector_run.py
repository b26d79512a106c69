#!/usr/bin/env python3
"""Per-step cost of the point connectors: timed deck runs of the korvane binary.

Two sheets of n x n x 1 linear hexahedra lie on each other (separate nodes);
the upper one moves sideways. The same deck runs without connectors, with
one spot weld per interface cell (k x k weld points), and with k x k
self-piercing rivets and k x k dampers on the sheets. Prints the run time
per step of each and the extra cost per connector and step.

    python3 benchmarks/connector_run.py --korvane build/korvane --core 3
"""
import argparse
import os
import re
import subprocess
import tempfile


def deck(n, k, kind, steps_time):
    size = 0.01 * n
    text = (
        "*UNIT_SYSTEM\nSI\n"
        f"*TIME\n{steps_time}\n"
        f"*OUTPUT\n{steps_time}, {steps_time}, 0, 0\n"
        f"*COMPONENT_BOX\n1, 1, {n}, {n}, 1\n0, 0, 0, {size}, {size}, 0.01\n"
        f"*COMPONENT_BOX\n2, 2, {n}, {n}, 1\n0, 0, 0.01, {size}, {size}, 0.02\n"
        "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n"
        "*INITIAL_VELOCITY\nP, 2, 1.0, 0.0, 0.0\n0, 0, 0, 0, 0, 0, 0\n"
    )
    pitch = size / k
    centres = [(pitch * (i + 0.5), pitch * (j + 0.5)) for i in range(k) for j in range(k)]
    if kind == "spot_weld":
        text += "*SET_PART\n3\n1, 2\n*TABLE\n9, 4\n"
        text += "".join(f"{p + 1}, {x}, {y}, 0.01\n" for p, (x, y) in enumerate(centres))
        text += ("*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n"
                 "0.001, 0.005, 1.0, 1.0e6, 8.0e3, 1.0e4, 80.0, 100.0\n")
    elif kind == "point":
        text += "*CURVE\n21\n-1.0, 1.0\n1.0, 1.0\n*CURVE\n24\n0.0, 0.0\n10.0, 100.0\n"
        for p, (x, y) in enumerate(centres):
            text += f"*COORDINATE_SYSTEM_FIXED\n{100 + p}, {x}, {y}, 0.01\n0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n"
            text += (f"*CONNECTOR_SPR\n{p + 1}, 1, 2, {100 + p}\n"
                     "0.004, 0.012, 0.0, 100.0, 60.0, 0.002, 0.002, 0.5\n0.5, 1.0, 1.0, 1.0\n")
            text += (f"*CONNECTOR_DAMPER\n{p + 1}\n1, 2, {100 + p}, 0.004, 0.012, 1.0e-3, 0.0, 0.0\n"
                     "21, 0, 0, 24\n")
    return text + "*END\n"


def run(korvane, text, core):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "deck.k"), "w") as f:
            f.write(text)
        os.mkdir(os.path.join(d, "out"))
        cmd = [korvane, "-i", "deck.k", "-o", "out"]
        if core is not None:
            cmd = ["taskset", "-c", str(core)] + cmd
        r = subprocess.run(cmd, cwd=d, capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit(r.stdout[-2000:])
        info = open(os.path.join(d, "out", "korvane.info")).read()
        # Main-loop time: the report's total less set-up and output; the step
        # is constant, so the step count is the end time over it.
        timer = {k: float(v) for k, v in re.findall(r"^ (initialization|output|total time)\s+([0-9.]+)", info, re.M)}
        loop = timer["total time"] - timer["initialization"] - timer["output"]
        dt = float(re.search(r"Time, dt:\s+\S+\s+(\S+)", info).group(1).replace("D", "E"))
        end = float(re.search(r"Termination at time\s+(\S+)", info).group(1).replace("D", "E"))
        return loop, int(round(end / dt))


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--korvane", default="build/korvane")
    a.add_argument("--core", type=int)
    a.add_argument("--n", type=int, default=60)
    a.add_argument("--k", type=int, default=30)
    a.add_argument("--time", default="2.0e-4")
    a.add_argument("--repeat", type=int, default=3, help="runs per deck; the fastest counts")
    o = a.parse_args()

    def best(text):
        runs = [run(o.korvane, text, o.core) for _ in range(o.repeat)]
        return min(r[0] for r in runs), runs[0][1]

    base, steps = best(deck(o.n, o.k, "none", o.time))
    print(f"{2 * o.n * o.n} hexahedra, {steps} steps: {1e3 * base / max(steps, 1):.3f} ms per step without connectors")
    for kind, count in (("spot_weld", o.k * o.k), ("point", 2 * o.k * o.k)):
        t, s = best(deck(o.n, o.k, kind, o.time))
        extra = (t - base) / max(s, 1) / count
        print(f"{kind:9s}: {count} connectors, {s} steps, {1e3 * t / max(s, 1):.3f} ms per step, "
              f"{1e9 * extra:.0f} ns per connector and step")


if __name__ == "__main__":
    main()
