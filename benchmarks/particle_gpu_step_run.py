#!/usr/bin/env python3
"""Particle steps per second on the GPU path (host back end), by worker count.

Two models, each run with --gpu 0 and KORVANE_GPU_EMULATION="threads=W" for
every worker count W given:

  gas   N air particles (10^5 by default) in a closed unit box, a small cube
        of steel far away (hash grid, local flow, impulse partners, gas
        collisions, domain walls)
  soil  M soil grains (10^5 by default) settling under gravity in a closed
        box (soil neighbour lists and the soil pair law with friction and
        damping)
  floor the same grains settling onto a fixed floor of 40 x 40 hexahedra
        whose faces the engine touches itself (particle contact type 1:
        broad phase, penalty law, face-node forces)

Printed per model and worker count: particles, particle steps, the total of
the engine's "Particles" line of gpu.info per step in milliseconds, particle
steps per second, the speed-up over the first worker count and the part of
the step spent in the face contact (its "structure" line). The workers
need free cores: run on an otherwise idle machine, or pin with --cores
(a taskset list, e.g. 0-7).

    python3 benchmarks/particle_gpu_step_run.py --korvane build/korvane --workers 1,8
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

STEEL = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
SPARE = ("*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n5, 3.0, 3.0, 3.1\n"
         "6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n" +
         STEEL + "*PART\n\"spare\"\n1, 1\n")


def head(end):
    return f"*UNIT_SYSTEM\nSI\n*TIME\n{end}\n*OUTPUT\n{end}, {end}, {end}, 0\n"


def domain(total, mu, box, entity="0, 0", k=0.0, contact=0):
    return (f"*PARTICLE_DOMAIN\n{entity}, {total}, {mu}, {k}, 0.0, 0.0, 0.0\n" + ", ".join(map(str, box)) +
            f"\n1, 1, 1, 1, 1, 1\n0.0, {contact}, 0\n")


def geometry(gid, box):
    return f"*GEOMETRY_BOX\n{gid}\n" + ", ".join(map(str, box)) + "\n"


def sub(keyword, title, sid, line2, line3="0, 0, 0, 0, 0, 0, 0, 0"):
    return f"*{keyword}\n\"{title}\"\n{sid}, 0\n{line2}\n{line3}\n0, 0, 0, 0, 0, 0, 0, 0\n"


def gas(n, end):
    return (head(end) + SPARE + domain(n, 0.0, (0, 0, 0, 1, 1, 1)) + geometry(5, (-1, -1, -1, 2, 2, 2)) +
            sub("PARTICLE_AIR", "air", 1, "AIR, 5, 0, 0, 0, 0, 0, 0") + "*END\n")


def soil(n, end):
    return (head(end) + SPARE + "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
            domain(n, 0.5, (0, 0, 0, 1, 1, 1)) + geometry(5, (0, 0, 0, 1, 1, 0.5)) +
            sub("PARTICLE_SOIL", "soil", 1, "USER, 5, 0, 0, 0, 0, 0, 0", "2000.0, 1.0e6, 0.5, 0.3, 0.5, 0, 0, 0") +
            "*END\n")


def floor(n, end, cells=40):
    node = lambda i, j, k: 1 + i + (cells + 1) * (j + (cells + 1) * k)
    mesh = ["*NODE\n"]
    for k in range(2):
        for j in range(cells + 1):
            for i in range(cells + 1):
                mesh.append(f"{node(i, j, k)}, {i / cells}, {j / cells}, {0.05 + 0.05 * k}\n")
    mesh.append("*ELEMENT_SOLID\n")
    e = 1
    for j in range(cells):
        for i in range(cells):
            c = [node(i, j, 0), node(i + 1, j, 0), node(i + 1, j + 1, 0), node(i, j + 1, 0)]
            mesh.append(f"{e}, 1, " + ", ".join(map(str, c + [x + (cells + 1) ** 2 for x in c])) + "\n")
            e += 1
    mesh.append(STEEL + "*PART\n\"floor\"\n1, 1\n*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n")
    return (head(end) + "".join(mesh) + "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
            domain(n, 0.5, (0, 0, 0, 1, 1, 1), "P, 1", 1.0e9, 1) + geometry(5, (0, 0, 0.1, 1, 1, 0.6)) +
            sub("PARTICLE_SOIL", "soil", 1, "USER, 5, 0, 0, 0, 0, 0, 0", "2000.0, 1.0e6, 0.5, 0.3, 0.5, 0, 0, 0") +
            "*END\n")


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
        report = f.read()
        m = re.search(r"^  Particles\s+([0-9.]+)", report, re.M)
        c = re.search(r"^\s+structure\s+([0-9.]+)", report, re.M)
    with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
        info = f.read()
    dts = [float(v) for v in re.findall(r"Time, dt:\s+\S+\s+(\S+)", info)]
    end = float(re.search(r"Termination at time\s+(\S+)", info).group(1))
    shutil.rmtree(folder, ignore_errors=True)
    return (float(m.group(1)) if m else 0.0), int(round(end / dts[-1])) + 1, (float(c.group(1)) if c else 0.0)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    p.add_argument("--workers", default="1,8", help="worker counts, comma separated")
    p.add_argument("--cores", default="", help="taskset core list")
    p.add_argument("--particles", type=int, default=100000)
    p.add_argument("--models", default="gas,soil,floor")
    args = p.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    workers = [int(w) for w in args.workers.split(",")]
    models = {"gas": gas(args.particles, 1.0e-4), "soil": soil(args.particles, 2.0e-3),
              "floor": floor(args.particles, 2.0e-3)}
    work = tempfile.mkdtemp(prefix="korvane_particle_gpu_step_")
    print(f"{'model':<6} {'particles':>9} {'workers':>7} {'steps':>6} {'ms/step':>9} {'steps/s':>9} {'speed-up':>9}"
          f" {'contact':>8}")
    try:
        for name in args.models.split(","):
            first = None
            for w in workers:
                total, steps, contact = run(args, name, models[name], work, w)
                per = total / steps
                rate = 1.0 / per if per > 0 else 0.0
                first = first or rate
                share = contact / total if total > 0 else 0.0
                print(f"{name:<6} {args.particles:>9} {w:>7} {steps:>6} {per * 1e3:>9.2f} {rate:>9.1f}"
                      f" {rate / first:>9.2f} {share:>8.1%}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
