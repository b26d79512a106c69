#!/usr/bin/env python3
"""Scripted deck run of the contact pass: a block of n x n x 4 linear
hexahedra pressed onto a block of the same size (both steel, the upper one
moving down at 5 m/s, frictionless two-way contact).

Prints the contact time of the run's timing report (" contact update": the
per-step set-up, search and the pass on the contact thread) divided by the
number of contact points and steps: ns per contact point per step.

With --gpu the contact search runs on the (emulated) GPU engine, with
--threads workers running the blocks of its kernels; the figure then covers
the GPU search and the pass over its results.

Run pinned to one core for steady figures, e.g.
    python3 benchmarks/contact_run.py --korvane build/korvane --core 3
    python3 benchmarks/contact_run.py --korvane build/korvane --gpu --threads 8
and the GPU path beside the CPU path with the host back end's targets, e.g.
    python3 benchmarks/contact_run.py --ratios --core 8 --gpu-cores 0-7 --repeat 3
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile


def deck(n, steps_time, gpu=False):
    h = 0.005
    lines = ["*UNIT_SYSTEM\nSI\n", f"*TIME\n{steps_time}, 0.6\n", "*OUTPUT\n1.0, 1.0e-6, 0, 0\n",
             "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n", "*NODE\n"]
    nid = 0
    ids = {}
    for b, z0 in ((0, 0.0), (1, 4 * h + 1e-5)):
        for k in range(5):
            for j in range(n + 1):
                for i in range(n + 1):
                    nid += 1
                    ids[(b, i, j, k)] = nid
                    lines.append(f"{nid}, {i * h:.9g}, {j * h:.9g}, {z0 + k * h:.9g}\n")
    lines.append("*ELEMENT_SOLID\n")
    eid = 0
    for b in range(2):
        for k in range(4):
            for j in range(n):
                for i in range(n):
                    eid += 1
                    c = [ids[(b, i, j, k)], ids[(b, i + 1, j, k)], ids[(b, i + 1, j + 1, k)], ids[(b, i, j + 1, k)],
                         ids[(b, i, j, k + 1)], ids[(b, i + 1, j, k + 1)], ids[(b, i + 1, j + 1, k + 1)],
                         ids[(b, i, j + 1, k + 1)]]
                    lines.append(f"{eid}, {b + 1}, " + ", ".join(map(str, c)) + "\n")
    lines.append("*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, -5.0\n")
    lines.append("*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
                 "0, 0, 0, 0.0, 0, 0, 0.0, 0\n")
    if gpu:
        lines.append("*GPU\n0, 0, 0, 1\n")
    lines.append("*END\n")
    return "".join(lines)


def contact_time(a, work, gpu, threads, cores):
    """Seconds of " contact update" and the step count of one run."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(os.path.join(work, "blocks.k"), "w") as f:
        f.write(deck(a.n, a.time, gpu))
    cmd = [os.path.abspath(a.korvane), "-i", "blocks.k", "-o", "out/"]
    if cores is not None:
        cmd = ["taskset", "-c", str(cores)] + cmd
    env = dict(os.environ)
    if gpu:
        env["KORVANE_GPU_EMULATION"] = "devices=1" + (f";threads={threads}" if threads > 0 else "")
    r = subprocess.run(cmd, cwd=work, capture_output=True, text=True, env=env)
    if r.returncode != 0:
        raise SystemExit(r.stdout + r.stderr)
    t = float(re.search(r" contact update\s+([0-9.]+)", r.stdout).group(1))
    # The steps taken: the step count of dt.out's last row (its rows come at
    # the output interval, not every step).
    with open(os.path.join(out, "dt.out")) as f:
        rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    steps = int(float(rows[-1][-2])) if rows else 1
    return t, max(steps, 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvane", default="build/korvane")
    ap.add_argument("--core", type=int, default=-1)
    ap.add_argument("--n", type=int, default=20)
    ap.add_argument("--time", type=float, default=2.0e-4)
    ap.add_argument("--gpu", action="store_true")
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--ratios", action="store_true",
                    help="the CPU path on --core beside the GPU path on 1 and 8 workers (on --gpu-cores), with the "
                         "host back end's targets: 1 worker within 1.5 x the CPU path, 8 workers at least 4 x faster")
    ap.add_argument("--gpu-cores", default=None, help="cores of the GPU path runs of --ratios (taskset list)")
    ap.add_argument("--repeat", type=int, default=1, help="runs of each kind for --ratios (the fastest counts)")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="korvane_contact_bench_")
    core = a.core if a.core >= 0 else None
    # Exterior quadrilaterals of two blocks, 3 x 3 points each at the default
    # accuracy.
    points = 9 * 2 * 2 * (a.n * a.n + 2 * a.n * 4)
    try:
        if a.ratios:
            best = {}
            for kind, gpu, threads, cores in (("CPU path", False, 0, core), ("GPU path, 1 worker", True, 1, a.gpu_cores),
                                              ("GPU path, 8 workers", True, 8, a.gpu_cores)):
                t, steps = min(contact_time(a, work, gpu, threads, cores) for _ in range(max(1, a.repeat)))
                best[kind] = t
                print(f"contact ({kind}): {t:.3f} s, {1e9 * t / (points * steps):.1f} ns per contact point per step")
            print(f"GPU path on 1 worker / CPU path: {best['GPU path, 1 worker'] / best['CPU path']:.2f} x"
                  "  (target <= 1.5 x)")
            print(f"CPU path / GPU path on 8 workers: {best['CPU path'] / best['GPU path, 8 workers']:.2f} x"
                  "  (target >= 4 x)")
            return
        t, steps = contact_time(a, work, a.gpu, a.threads, core)
        print(f"blocks {a.n}x{a.n}x4 twice: {points} contact points, {steps} steps, contact {t:.3f} s")
        path = f"GPU path, {a.threads or 'all'} workers" if a.gpu else "CPU path"
        print(f"contact ({path}): {1e9 * t / (points * steps):.1f} ns per contact point per step")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
