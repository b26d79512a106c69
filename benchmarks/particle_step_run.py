#!/usr/bin/env python3
"""Cost of the particle step per pass, from the timing report of a deck run.

Three models, each a particle domain stepped on the CPU path:

  gas     N air particles (20000 by default) in a closed unit box, a small
          cube of steel far away (gas collisions and domain walls only)
  charge  N compressed-gas particles in front of a plate of 10 x 10 x 1
          hexahedra in an open box (collisions, gas contact with the plate
          faces and the loading of the plate)
  export  the charge model with the blast-load export of the plate's faces,
          sampled at every pass (the export's bookings and its sampling)
  soil    M soil grains (2000 by default) falling in a pile on a fixed floor
          of 8 x 8 hexahedra (soil contacts with friction and damping, soil
          contact with the floor faces)
  prescribe  the gas model with a shock state of 10 atm prescribed on its
          left fifth at every pass (measure, clone, place)
  cleanup the gas model with a clean-up of a small box repeated at every
          pass (a geometry test of every particle of the sub-domain)
  motion  the gas model with a *BC_MOTION holding the particles that start
          in its left half

Printed per model: particles, passes, the timers " discrete particles" (the
particle-particle step) and " particle contact" (structure contacts and
loading) per pass in microseconds, and their sum per particle and pass in
nanoseconds. Pin to one core on a shared machine:

    python3 benchmarks/particle_step_run.py --korvane build/korvane --core 3
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

STEEL = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"


def hexes(n, lo, hi, fixed=False):
    nodes, elems = [], []
    idx = lambda i, j, k: 1 + i + (n[0] + 1) * (j + (n[1] + 1) * k)
    for k in range(n[2] + 1):
        for j in range(n[1] + 1):
            for i in range(n[0] + 1):
                x = [lo[a] + (hi[a] - lo[a]) * q / n[a] for a, q in enumerate((i, j, k))]
                nodes.append(f"{idx(i, j, k)}, {x[0]:.9g}, {x[1]:.9g}, {x[2]:.9g}")
    e = 0
    for k in range(n[2]):
        for j in range(n[1]):
            for i in range(n[0]):
                e += 1
                c = [idx(i, j, k), idx(i + 1, j, k), idx(i + 1, j + 1, k), idx(i, j + 1, k),
                     idx(i, j, k + 1), idx(i + 1, j, k + 1), idx(i + 1, j + 1, k + 1), idx(i, j + 1, k + 1)]
                elems.append(f"{e}, 1, " + ", ".join(map(str, c)))
    text = "*NODE\n" + "\n".join(nodes) + "\n*ELEMENT_SOLID\n" + "\n".join(elems) + "\n" + STEEL + "*PART\n\"body\"\n1, 1\n"
    if fixed:
        text += "*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n"
    return text


def head(end):
    return f"*UNIT_SYSTEM\nSI\n*TIME\n{end}\n*OUTPUT\n{end}, {end}, {end}, 0\n"


def domain(entity, total, mu, k, box, codes):
    return (f"*PARTICLE_DOMAIN\n{entity}, {total}, {mu}, {k}, 0.0, 0.0, 0.0\n" + ", ".join(map(str, box)) +
            f"\n{codes}\n0.0, 0, 0\n")


def geometry(gid, box):
    return f"*GEOMETRY_BOX\n{gid}\n" + ", ".join(map(str, box)) + "\n"


def sub(keyword, title, sid, line2, line3="0, 0, 0, 0, 0, 0, 0, 0"):
    return f"*{keyword}\n\"{title}\"\n{sid}, 0\n{line2}\n{line3}\n0, 0, 0, 0, 0, 0, 0, 0\n"


def gas(n, end, more=""):
    return (head(end) + hexes((1, 1, 1), (3.0, 3.0, 3.0), (3.1, 3.1, 3.1)) +
            domain("0, 0", n, 0.0, 0.0, (0, 0, 0, 1, 1, 1), "1, 1, 1, 1, 1, 1") +
            geometry(5, (-1, -1, -1, 2, 2, 2)) + sub("PARTICLE_AIR", "air", 1, "AIR, 5, 0, 0, 0, 0, 0, 0") + more +
            "*END\n")


PRESCRIBE = ("*CURVE\n77\n0.0, 1013000.0\n1.0, 1013000.0\n" + geometry(8, (0.0, 0.0, 0.0, 0.2, 1.0, 1.0)) +
             "*PARTICLE_PRESCRIBE_STATE\n\"shock\"\n1\n8, 77, 0.0, 1.0, 0.0, 0.0, 0.0\n")
CLEANUP = (geometry(8, (0.45, 0.45, 0.45, 0.55, 0.55, 0.55)) +
           "*PARTICLE_DOMAIN_CLEANUP\n\"core\"\n1, 0.0, 8, 1, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n")
MOTION = geometry(8, (0.0, 0.0, 0.0, 0.5, 1.0, 1.0)) + "*BC_MOTION\n1\nG, 8, 7, 0, 0, 0, 0.0, 0.0\n"


def charge(n, end, more=""):
    return (head(end) + hexes((1, 10, 10), (0.55, 0.0, 0.0), (0.6, 1.0, 1.0)) +
            domain("P, 1", n, 0.0, 0.0, (0, 0, 0, 1, 1, 1), "0, 0, 0, 0, 0, 0") +
            geometry(5, (0.0, 0.0, 0.0, 0.5, 1.0, 1.0)) +
            sub("PARTICLE_AIR", "charge", 1, "USER, 5, 0, 0, 0, 0, 0, 0", "10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0") +
            more + "*END\n")


def soil(n, end):
    return (head(end) + hexes((8, 8, 1), (-1.0, -1.0, 0.3), (1.0, 1.0, 0.5), fixed=True) +
            "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
            domain("P, 1", n, 0.5, 1.0e9, (-1, -1, 0, 1, 1, 2), "0, 0, 0, 0, 0, 0") +
            geometry(5, (-0.2, -0.2, 0.5, 0.2, 0.2, 0.9)) +
            sub("PARTICLE_SOIL", "soil", 1, "USER, 5, 0, 0, 0, 0, 0, 0", "2000.0, 1.0e6, 0.5, 0.3, 0.5, 0, 0, 0") +
            "*END\n")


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
    for label in ("discrete particles", "particle contact"):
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
    p.add_argument("--gas", type=int, default=20000, help="gas particles of the gas and charge models")
    p.add_argument("--soil", type=int, default=2000, help="soil grains of the pile")
    args = p.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    work = tempfile.mkdtemp(prefix="korvane_particle_step_")
    print(f"{'model':<9} {'particles':>9} {'passes':>8} {'particles us/pass':>18} {'contact us/pass':>16}"
          f" {'ns/particle-pass':>17}")
    try:
        for name, text, count in (("gas", gas(args.gas, 1.0e-3), args.gas),
                                  ("charge", charge(args.gas, 3.0e-4), args.gas),
                                  ("export", charge(args.gas, 3.0e-4, "*EXPORT_PRESSURE\nP, 1, 1, 0, 1.0e-12, 0.0\n"),
                                   args.gas),
                                  ("soil", soil(args.soil, 0.05), args.soil),
                                  ("prescribe", gas(args.gas, 1.0e-3, PRESCRIBE), args.gas),
                                  ("cleanup", gas(args.gas, 1.0e-3, CLEANUP), args.gas),
                                  ("motion", gas(args.gas, 1.0e-3, MOTION), args.gas)):
            t, passes = run(args, name, text, work)
            d = t["discrete particles"] / passes * 1e6
            c = t["particle contact"] / passes * 1e6
            print(f"{name:<9} {count:>9} {passes:>8} {d:>18.2f} {c:>16.2f} {(d + c) * 1e3 / count:>17.2f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
