#!/usr/bin/env python3
"""Cost of one fragment report of the solver core (grouping, measuring and
clean-up test of every piece at an output step), from two timed deck runs.

The deck is a steel block of N x N x N linear hexahedra (1 cm edges) moving at
1 m/s, its result frames written at F output steps:
  whole   the elements share their nodes: one piece;
  broken  every element has nodes of its own: N^3 pieces.
The run with the report carries a *FRAGMENT_CLEANUP whose time lies past the
end (so it never fires, but its report runs at every output step); the run
without it is the same deck. Fragment lists stay off, so the result writer
does no fragment work on either side. Printed: the time per report, the
difference of the total times over the number of reports (the median over
the rounds), and per element.

    python3 benchmarks/fragment_report_run.py --korvane build/korvane --core 3 --n 20 --frames 50
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

H = 0.01


def deck(n, frames, layout, report):
    lines = ["*UNIT_SYSTEM", "SI", "*TIME", "2.0e-4", "*OUTPUT", f"{2.0e-4 / frames:.6e}, 1.0e-5",
             "*MAT_ELASTIC", "1, 7800.0, 2.0e11, 0.3", "*PART", "\"block\"", "1, 1", "*NODE"]
    ids = {}
    elems = []
    nid = 0

    def node(i, j, k, own):
        nonlocal nid
        key = (i, j, k) if own is None else (i, j, k, own)
        if key not in ids:
            nid += 1
            ids[key] = nid
            lines.append(f"{nid}, {i * H:.4f}, {j * H:.4f}, {k * H:.4f}")
        return ids[key]

    corner = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
    e = 0
    for k in range(n):
        for j in range(n):
            for i in range(n):
                e += 1
                own = e if layout == "broken" else None
                elems.append(f"{e}, 1, " + ", ".join(str(node(i + a, j + b, k + c, own)) for a, b, c in corner))
    lines.append("*ELEMENT_SOLID")
    lines += elems
    lines += ["*INITIAL_VELOCITY", "P, 1, 1.0, 0.0, 0.0"]
    if report:
        lines += ["*FRAGMENT_CLEANUP", "1", "1, 1.0e10, 0.0, 0.0"]
    lines.append("*END")
    return "\n".join(lines) + "\n"


def run(korvane, core, text, work, name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    with open(path, "w") as f:
        f.write(text)
    done = subprocess.run(["taskset", "-c", str(core), korvane, "-i", path, "-o", folder],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(f"{name}: korvane failed\n{done.stderr.decode(errors='replace')}")
    with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
        info = f.read()
    m = re.search(r"^ total time\s+([0-9.]+)", info, re.M)
    frames = len([x for x in os.listdir(folder) if re.match(r"korvane_\d{4}\.zel$", x)])
    shutil.rmtree(folder, ignore_errors=True)
    return float(m.group(1)) if m else 0.0, frames


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    p.add_argument("--core", default="3")
    p.add_argument("--n", type=int, default=20)
    p.add_argument("--frames", type=int, default=50)
    p.add_argument("--rounds", type=int, default=3)
    args = p.parse_args()
    korvane = os.path.abspath(args.korvane)
    work = tempfile.mkdtemp(prefix="korvane_fragment_report_")
    try:
        print(f"{'layout':<8} {'elements':>9} {'reports':>8} {'ms/report':>10} {'us/element':>11}")
        for layout in ("whole", "broken"):
            without = deck(args.n, args.frames, layout, False)
            with_report = deck(args.n, args.frames, layout, True)
            diffs, reports = [], 0
            for r in range(args.rounds):
                t0, _ = run(korvane, args.core, without, work, f"{layout}_without_{r}")
                t1, reports = run(korvane, args.core, with_report, work, f"{layout}_with_{r}")
                diffs.append(t1 - t0)
            d = sorted(diffs)[len(diffs) // 2] / max(reports, 1)
            ne = args.n ** 3
            print(f"{layout:<8} {ne:>9} {reports:>8} {d * 1e3:>10.2f} {d * 1e6 / ne:>11.3f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
