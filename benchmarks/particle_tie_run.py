#!/usr/bin/env python3
"""Cost of the particle ties of *MERGE per step, on the GPU particle path (host back end).

One model, run with --gpu 0 and KORVANE_GPU_EMULATION="threads=W", with and
without its ties: a steel plate of 40 x 40 x 1 hexahedra and two layers of
N x N water particles on it (N = 100 by default), the lower layer tied to the
plate's top face, the upper one tied to the lower layer (five partners per
particle). The plate starts at 1 m/s towards the layers.

Printed per variant: tied particles, steps, the stopwatches " miscellaneous"
(the connector forces of the step, where the ties put their forces) and
" discrete particles" (the particle step, where the face ties hand their
reactions over) in seconds, and, for the tied variant, the extra time per
tie and step in microseconds (of the connector forces, and of both
stopwatches, where the particle step's spread shows). Pin to free cores with
--cores on a shared machine.

    python3 benchmarks/particle_tie_run.py --korvane build/korvane --workers 1
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def deck(n, end, tied):
    spacing = 0.2 / n
    merge = "*MERGE\nSPH, 3, P, 1\n*MERGE\nSPH, 4, SPH, 3\n" if tied else ""
    layers = ""
    for k in range(2):
        z0 = 0.01 + k * spacing
        layers += (f"*GEOMETRY_BOX\n{5 + k}\n-0.1, -0.1, {z0:.6g}, 0.1, 0.1, {z0 + spacing:.6g}\n"
                   f"*PARTICLE_SPH\n\"layer\"\n{3 + k}, {n * n}\n2, {5 + k}, 0, 0, 0, 0, 0, 0\n"
                   "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n")
    return (f"*UNIT_SYSTEM\nSI\n*TIME\n{end:.4g}\n*OUTPUT\n{end:.4g}, {end:.4g}, 0, 0\n"
            "*COMPONENT_BOX\n\"plate\"\n1, 1, 40, 40, 1\n-0.1, -0.1, 0.0, 0.1, 0.1, 0.01\n"
            "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*MAT_FLUID\n\"water\"\n2, 1000.0, 2.2e9\n"
            f"*PARTICLE_DOMAIN\n0, 0, {2 * n * n}, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.3, -0.3, -0.3, 0.3, 0.3, 0.3\n"
            "0, 0, 0, 0, 0, 0\n0.0, 0, 0\n" + layers + merge +
            "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 1.0\n*END\n")


def timer(text, name):
    m = re.search(r"^ " + re.escape(name) + r"\s+([0-9.]+)", text, re.M)
    return float(m.group(1)) if m else float("nan")


def steps(folder, end):
    rows = [l.split() for l in open(os.path.join(folder, "dt.out")) if l.strip() and not l.startswith("#")]
    return int(round(end / float(rows[-1][1]))) if rows else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--korvane", default="build/korvane")
    ap.add_argument("--n", type=int, default=100, help="particles per layer edge")
    ap.add_argument("--end", type=float, default=2.0e-5)
    ap.add_argument("--workers", default="1")
    ap.add_argument("--cores", default="", help="taskset core list")
    a = ap.parse_args()
    korvane = os.path.abspath(a.korvane)
    work = tempfile.mkdtemp(prefix="korvane_tie_bench_")
    try:
        for w in a.workers.split(","):
            base = None
            for tied in (False, True):
                folder = os.path.join(work, f"w{w}_{int(tied)}")
                os.makedirs(folder)
                with open(os.path.join(folder, "deck.k"), "w") as f:
                    f.write(deck(a.n, a.end, tied))
                os.makedirs(os.path.join(folder, "out"))
                cmd = ([("taskset"), "-c", a.cores] if a.cores else []) + [korvane, "--gpu", "0", "-i", "deck.k", "-o", "out"]
                env = dict(os.environ, KORVANE_GPU_EMULATION=f"threads={w}")
                r = subprocess.run(cmd, cwd=folder, env=env, capture_output=True, text=True)
                if r.returncode != 0:
                    sys.exit(f"run failed ({r.returncode}):\n{r.stdout[-2000:]}\n{r.stderr[-2000:]}")
                s = steps(os.path.join(folder, "out"), a.end)
                misc, part = timer(r.stdout, "miscellaneous"), timer(r.stdout, "discrete particles")
                ties = 2 * a.n * a.n if tied else 0
                line = (f"workers {w:>2}  {'tied' if tied else 'free'}  ties {ties:>7}  steps {s:>5}  "
                        f"miscellaneous {misc:8.3f} s  discrete particles {part:8.3f} s")
                if tied and base is not None and s > 0:
                    forces = (misc - base[0]) / (s * ties) * 1e6
                    extra = (misc + part - base[0] - base[1]) / (s * ties) * 1e6
                    line += f"  per tie and step: forces {forces:.3f} us, both stopwatches {extra:.3f} us"
                print(line)
                base = (misc, part)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
