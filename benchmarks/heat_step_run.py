#!/usr/bin/env python3
"""Cost of the heat step per pass, from the timing report of a deck run.

Two models, each run with conduction in every pass (the conductivity is set
so that the thermal stable step stays below the mechanical step, which makes
the heat step run at every pass of the main loop):

  bar     a bar of N hexahedra of 1 cm (40 by default), one end held 100 K
          above the rest by *BC_TEMPERATURE
  block   a block of M x M x M hexahedra of 1 cm (16 by default) with a hot
          core, its top face loaded by *LOAD_THERMAL_SURFACE and every face
          radiating (*LOAD_THERMAL_RADIATION with a short cut-off)

Printed per model: passes, the timers " thermal heat conduction" (conduction
and the GPU hand-over) and " thermal loads" (loads, radiation, face heat) per
pass in microseconds, and per element and pass. Pin to one core on a shared
machine:

    python3 benchmarks/heat_step_run.py --korvane build/korvane --core 3
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

H = 0.01


def bar(n, end):
    nodes, elems = [], []
    for i in range(n + 1):
        for j, (y, z) in enumerate(((0, 0), (H, 0), (H, H), (0, H))):
            nodes.append(f"{4 * i + j + 1}, {i * H:.6g}, {y:.6g}, {z:.6g}")
    for i in range(n):
        a = 4 * i
        c = [a + 1, a + 5, a + 6, a + 2, a + 4, a + 8, a + 7, a + 3]
        elems.append(f"{i + 1}, {1 if i == 0 else 2}, " + ", ".join(map(str, c)))
    return f"""*UNIT_SYSTEM
SI
*TIME
{end}, 0.7
*OUTPUT
1.0, 1.0, 0, 0
*NODE
{chr(10).join(nodes)}
*ELEMENT_SOLID
{chr(10).join(elems)}
*MAT_ELASTIC
1, 1000.0, 1.0e6, 0.3, 0, 3
*PROP_THERMAL
3, 0.0, 1.0, 150.0, 0.9, 300.0, 0
*PART
1, 1
*PART
2, 1
*CURVE
7
0.0, 400.0
100.0, 400.0
*BC_TEMPERATURE
P, 1, 7, 1.0, 0, 0
*END
""", n


def block(m, end):
    nodes, elems = [], []
    idx = lambda i, j, k: 1 + i + (m + 1) * (j + (m + 1) * k)
    for k in range(m + 1):
        for j in range(m + 1):
            for i in range(m + 1):
                nodes.append(f"{idx(i, j, k)}, {i * H:.6g}, {j * H:.6g}, {k * H:.6g}")
    e = 0
    for k in range(m):
        for j in range(m):
            for i in range(m):
                e += 1
                c = [idx(i, j, k), idx(i + 1, j, k), idx(i + 1, j + 1, k), idx(i, j + 1, k),
                     idx(i, j, k + 1), idx(i + 1, j, k + 1), idx(i + 1, j + 1, k + 1), idx(i, j + 1, k + 1)]
                core = all(m // 4 <= q < 3 * m // 4 for q in (i, j, k))
                elems.append(f"{e}, {2 if core else 1}, " + ", ".join(map(str, c)))
    return f"""*UNIT_SYSTEM
SI
*TIME
{end}, 0.7
*OUTPUT
1.0, 1.0, 0, 0
*NODE
{chr(10).join(nodes)}
*ELEMENT_SOLID
{chr(10).join(elems)}
*MAT_ELASTIC
1, 1000.0, 1.0e6, 0.3, 0, 3
*PROP_THERMAL
3, 0.0, 1.0, 150.0, 0.9, 300.0, 0.5
*PART
1, 1
*PART
2, 1
*INITIAL_TEMPERATURE
P, 2, 0, 400.0
*CURVE
7
0.0, 1000.0
100.0, 1000.0
*GEOMETRY_BOX
9
-1.0, -1.0, {m * H - H / 4}, 1.0, 1.0, 1.0
*LOAD_THERMAL_SURFACE
1, G, 9, 7, 1.0, 0.0, 0.0, 0
0, 0
*LOAD_THERMAL_RADIATION
1
ALL, 0, 300.0, {1.5 * H}, 0.0
*END
""", m ** 3


def run(args, name, text, work):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    with open(path, "w") as f:
        f.write(text)
    cmd = ["taskset", "-c", str(args.core), args.korvane, "-i", path, "-o", folder]
    child = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if child.returncode != 0:
        sys.exit(f"{name}: korvane failed\n{child.stderr.decode(errors='replace')}")
    with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
        info = f.read()
    timers = {}
    for label in ("thermal heat conduction", "thermal loads", "total time"):
        m = re.search(r"^ " + label + r"\s+([0-9.]+)", info, re.M)
        timers[label] = float(m.group(1)) if m else 0.0
    dts = [float(v) for v in re.findall(r"Time, dt:\s+\S+\s+(\S+)", info)]
    end = float(re.search(r"Termination at time\s+(\S+)", info).group(1))
    shutil.rmtree(folder, ignore_errors=True)
    return timers, int(round(end / dts[-1])) + 1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    p.add_argument("--core", default="3")
    p.add_argument("--bar", type=int, default=40, help="hexahedra of the bar")
    p.add_argument("--block", type=int, default=16, help="hexahedra along each edge of the block")
    p.add_argument("--time", type=float, default=1.0, help="end time of the bar run (s); the block runs a tenth")
    args = p.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    work = tempfile.mkdtemp(prefix="korvane_heat_step_")
    print(f"{'model':<8} {'elements':>9} {'passes':>8} {'conduction us/pass':>19} {'loads us/pass':>14}"
          f" {'heat us/element-pass':>21}")
    try:
        for name, (text, elements) in (("bar", bar(args.bar, args.time)),
                                       ("block", block(args.block, args.time / 10))):
            t, passes = run(args, name, text, work)
            c = t["thermal heat conduction"] / passes * 1e6
            l = t["thermal loads"] / passes * 1e6
            print(f"{name:<8} {elements:>9} {passes:>8} {c:>19.2f} {l:>14.2f} {(c + l) / elements:>21.4f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
