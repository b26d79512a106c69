#!/usr/bin/env python3
"""Cost of a smoothed-particle step on the GPU path (host back end), by worker count.

Two models, each run with --gpu 0 and KORVANE_GPU_EMULATION="threads=W" for
every worker count W given:

  water  N particles (2*10^4 by default) of a water column collapsing under
         gravity in a tank (fluid model with its equation of state and bulk
         viscosity, symmetry images on three planes, coordinate smoothing)
  block  N particles of a Johnson-Cook steel block pressed onto the floor by
         a large gravity (velocity gradient, strain and Jaumann rotation,
         the metal model, deviatoric stress in the pair forces)

Printed per model and worker count: particles, particle steps, the engine's
"Particles" time per step in milliseconds with its "sph" (velocity gradients
and material models) and "velocity" (pair forces) parts, microseconds per
particle and step, particle steps per second and the speed-up over the first
worker count. The workers need free cores: run on an otherwise idle machine,
or pin with --cores (a taskset list, e.g. 0-7).

    python3 benchmarks/particle_sph_step_run.py --korvane build/korvane --workers 1,8
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SPARE = ("*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n5, 3.0, 3.0, 3.1\n"
         "6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
         "*MAT_ELASTIC\n1, 1000.0, 1.0e5, 0.3\n*PART\n\"spare\"\n1, 1\n")


def head(end):
    end = f"{end:.4g}"  # the deck's fields are ten characters wide
    return f"*UNIT_SYSTEM\nSI\n*TIME\n{end}\n*OUTPUT\n{end}, {end}, {end}, 0\n" + SPARE


def gravity(g):
    return f"*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n*LOAD_GRAVITY\n3, 4, 0, 0, {g}\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"


def domain(n, box, body, smoothing):
    return (f"*PARTICLE_DOMAIN\n0, 0, {n}, 0.0, 0.0, 0.0, 0.0, 0.0\n" + ", ".join(map(str, box)) +
            "\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n*GEOMETRY_BOX\n5\n" + ", ".join(map(str, body)) +
            f"\n*PARTICLE_SPH\n\"body\"\n3, {n}\n2, 5, {smoothing}, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
            "0, 0, 0, 0, 0, 0, 0, 0\n")


def water(n, end):
    return (head(end) + "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n" + gravity(9.81) +
            domain(n, (0, 0, 0, 0.6, 0.1, 0.3), (0, 0, 0, 0.1, 0.1, 0.1), 2) + "*END\n")


def block(n, end):
    return (head(end) + "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n"
            "7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n" + gravity(1.0e5) +
            domain(n, (0, 0, 0, 0.2, 0.2, 0.2), (0, 0, 0, 0.05, 0.05, 0.05), 0) + "*END\n")


def run(args, name, text, work, workers):
    folder = os.path.join(work, f"{name}{workers}")
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    with open(path, "w") as f:
        f.write(text)
    cmd = [args.korvane, "--gpu", "0", "-i", path, "-o", folder]
    if args.cores:
        cmd = ["taskset", "-c", args.cores] + cmd
    env = dict(os.environ, KORVANE_GPU_EMULATION=f"threads={workers}")
    child = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if child.returncode != 0:
        sys.exit(f"{name}: korvane failed\n{child.stderr.decode(errors='replace')}")
    with open(os.path.join(folder, "gpu.info"), errors="replace") as f:
        gpu = f.read()
    # The "Particles" module line and its stopwatch lines below it.
    times = {"Particles": 0.0, "sph": 0.0, "velocity": 0.0}
    inside = False
    for line in gpu.splitlines():
        m = re.match(r"^(\s+)(\S.*?)\s+([0-9.]+)(\s|$)", line)
        if not m:
            continue
        if len(m.group(1)) == 2:
            inside = m.group(2) == "Particles"
            if inside:
                times["Particles"] = float(m.group(3))
        elif inside and m.group(2) in times:
            times[m.group(2)] = float(m.group(3))
    with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
        info = f.read()
    dts = [float(v) for v in re.findall(r"Time, dt:\s+\S+\s+(\S+)", info)]
    end = float(re.search(r"Termination at time\s+(\S+)", info).group(1))
    shutil.rmtree(folder, ignore_errors=True)
    return times, int(round(end / dts[-1])) + 1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    p.add_argument("--workers", default="1,8", help="worker counts, comma separated")
    p.add_argument("--cores", default="", help="taskset core list")
    p.add_argument("--particles", type=int, default=20000)
    p.add_argument("--models", default="water,block")
    p.add_argument("--steps", type=int, default=100, help="about this many steps per run")
    args = p.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    workers = [int(w) for w in args.workers.split(",")]
    n = args.particles
    # Step sizes of the two models at 2*10^4 particles scale with the spacing.
    scale = (20000.0 / n) ** (1.0 / 3.0)
    models = {"water": water(n, args.steps * 1.65e-4 * scale), "block": block(n, args.steps * 2.2e-7 * scale)}
    work = tempfile.mkdtemp(prefix="korvane_particle_sph_step_")
    print(f"{'model':<6} {'particles':>9} {'workers':>7} {'steps':>6} {'ms/step':>9} {'sph':>8} {'velocity':>8}"
          f" {'us/p-step':>9} {'steps/s':>8} {'speed-up':>8}")
    try:
        for name in args.models.split(","):
            first = None
            for w in workers:
                t, steps = run(args, name, models[name], work, w)
                per = t["Particles"] / steps
                rate = 1.0 / per if per > 0 else 0.0
                first = first or rate
                print(f"{name:<6} {n:>9} {w:>7} {steps:>6} {per * 1e3:>9.2f} {t['sph'] / steps * 1e3:>8.2f}"
                      f" {t['velocity'] / steps * 1e3:>8.2f} {per / n * 1e6:>9.3f} {rate:>8.1f}"
                      f" {rate / first:>8.2f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
