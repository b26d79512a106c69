#!/usr/bin/env python3
"""Cost of the gas grid's step, from the timing report of a deck run.

A closed box of air with a pressurised core (the gas moves at once, so every
gas step carries flow through most faces), n x n x n cells for each n given
(20, 40 and 60 by default), run on the engine (--gpu 0, the host back end)
for a fixed end time; a second set of runs adds a *CFD_SOURCE over the core
and a *CFD_STATE on a corner, whose cells the host changes after every gas
step (the state crossing to and from the engine); a third set adds the
bubble mass control of an underwater explosion (*UNDEX_CONTROL), which the
host runs over the grid's cells after every gas step.

Printed per run: cells, gas steps (the last column of cfd.out), the timer
" cfd" per gas step in milliseconds and per cell and gas step in
nanoseconds. Pin to one core on a shared machine:

    python3 benchmarks/gas_grid_run.py --korvane build/korvane --core 3
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def deck(n, end, variant):
    h = 1.0 / n
    extra = ""
    if variant == "undex":
        extra = "*UNDEX_CONTROL\n\"bubble\"\n7, 1, 0.0\n"
    if variant == "regions":
        extra = """*CURVE
1
0, 2.0
1, 2.0
*CURVE
2
0, 5.0e5
1, 5.0e5
*GEOMETRY_BOX
4
0.0, 0.0, 0.0, 0.2, 0.2, 0.2
*CFD_SOURCE
5
0.5, 0.5, 0.5, 0.2, 0, 1.4, 1, 2
0
*CFD_STATE
6
0, 0, 0, 0, 0, 1.4, 1, 2
4
"""
    return f"""*UNIT_SYSTEM
SI
*TIME
{end}
*OUTPUT
{end}, {end}, 0, 0
*GEOMETRY_SPHERE
3
0.5, 0.5, 0.5, 0.25
*CFD_DOMAIN
1, 2
0, 0, {h:.9g}, 1, 0, 0, 0, 0
0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0
1, 1, 1, 1, 1, 1
0, 0, 0
*CFD_GAS
7
USER, 3, 0
2.0, 1.4, 1.0e6, 0, 0
{extra}*END
"""


def run(korvane, core, n, end, variant):
    folder = tempfile.mkdtemp(prefix="korvane_gas_bench_")
    try:
        with open(os.path.join(folder, "deck.k"), "w") as f:
            f.write(deck(n, end, variant))
        os.mkdir(os.path.join(folder, "out"))
        cmd = [korvane, "--gpu", "0", "-i", "deck.k", "-o", "out"]
        if core is not None:
            cmd = ["taskset", "-c", str(core)] + cmd
        env = dict(os.environ, KORVANE_GPU_EMULATION="threads=1")
        subprocess.run(cmd, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        info = open(os.path.join(folder, "out", "korvane.info")).read()
        seconds = float(re.search(r"^ cfd\s+([0-9.Ee+-]+)", info, re.M).group(1))
        rows = [l.split() for l in open(os.path.join(folder, "out", "cfd.out")) if l.strip() and l[0] != "#"]
        steps = int(rows[-1][-1])
        return seconds, steps
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default="build/korvane")
    p.add_argument("--core", type=int, default=None)
    p.add_argument("--cells", type=int, nargs="*", default=[20, 40, 60])
    p.add_argument("--end", type=float, default=2.0e-3)
    a = p.parse_args()
    a.korvane = os.path.abspath(a.korvane)
    print(f"{'cells':>10} {'with':>8} {'gas steps':>10} {'ms/step':>10} {'ns/cell-step':>13}")
    for n in a.cells:
        for variant in ("plain", "regions", "undex"):
            seconds, steps = run(a.korvane, a.core, n, a.end, variant)
            cells = n ** 3
            per = seconds / max(steps, 1)
            print(f"{cells:>10} {variant:>8} {steps:>10} {1e3 * per:>10.3f} {1e9 * per / cells:>13.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
