#!/usr/bin/env python3
"""Cost per step of the smoothed-particle features that act every step.

A stretching copper jet of N smoothed particles (2*10^4 by default, a pipe of
4 mm radius and 40 mm length on the z axis, v_z = 2000 + 5e4 (z - 0.02) m/s)
is run on the GPU path (host back end, one worker) twice per feature, one run
beside the other on its own core: once as it is and once with the feature:

  jet       *PARTICLE_SPH_JET follows the jet (tip, fragments, momenta and
            axial profiles every step, with the jet correction)
  pressure  *LOAD_PRESSURE on the particles' sub-domain (the free surface of
            the particles found and pushed every step)

Both work on the host within the solver's " discrete particles" and
" external forces" timers, so a feature's cost is the difference of their sum
between the two runs. Printed per feature and round: particles, steps, the
timers per step without and with the feature, its cost per step in
milliseconds and per particle and step in microseconds, and the ratio of the
two runs' timers. Pin to free cores with --cores (two core numbers, one per
run).

    python3 benchmarks/particle_sph_feature_run.py --korvane build/korvane --cores 2,3
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HELD = ("*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n"
        "5, 3.0, 3.0, 3.1\n6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n"
        "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 1000.0, 1.0e5, 0.3\n*PART\n\"block\"\n1, 1\n"
        "*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n")
COPPER = ("*MAT_JC\n\"copper\"\n2, 8960.0, 1.24e11, 0.34, 0, 0, 0, 0\n"
          "9.0e7, 2.92e8, 0.31, 0.025, 1.09, 293.0, 1356.0, 1.0\n")
FEATURES = {
    "jet": ("*PARTICLE_SPH_JET\n3, 1\n0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n"
            "1500.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"),
    "pressure": "*CURVE\n7\n0.0, 0.0\n1.0, 1.0e10\n*LOAD_PRESSURE\nSPH, 3, 7\n",
}
TIMERS = ("discrete particles", "external forces")


def deck(n, end, feature):
    end = f"{end:.4g}"  # the deck's fields are ten characters wide
    return (f"*UNIT_SYSTEM\nSI\n*TIME\n{end}\n*OUTPUT\n{end}, {end}, {end}, 0\n" + HELD + COPPER +
            f"*PARTICLE_DOMAIN\n0, 0, {n}, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.03, -0.03, -0.03, 0.03, 0.03, 0.1\n"
            "1, 1, 1, 1, 1, 1\n0.0, 0, 0\n*GEOMETRY_PIPE\n5\n0.0, 0.0, 0.0, 0.0, 0.0, 0.04, 0.0, 0.004\n"
            "0.0, 0.004, 0.0, 0.0, 0.0, 0.0\n"
            f"*PARTICLE_SPH\n\"jet\"\n3, {n}\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
            "0, 0, 0, 0, 0, 0, 0, 0\n"
            "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, 2000.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.02, 0.0, 0.0, 5.0e4\n" +
            FEATURES.get(feature, "") + "*END\n")


def start(args, work, name, text, core):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    with open(path, "w") as f:
        f.write(text)
    cmd = [args.korvane, "--gpu", "0", "-i", path, "-o", folder]
    if core:
        cmd = ["taskset", "-c", core] + cmd
    env = dict(os.environ, KORVANE_GPU_EMULATION="threads=1")
    return folder, subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)


def finish(name, folder, child):
    _, err = child.communicate()
    if child.returncode != 0:
        sys.exit(f"{name}: korvane failed\n{err.decode(errors='replace')}")
    with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
        info = f.read()
    timer = sum(float(re.search(r"^ " + t + r"\s+([0-9.]+)", info, re.M).group(1)) for t in TIMERS)
    dts = [float(v) for v in re.findall(r"Time, dt:\s+\S+\s+(\S+)", info)]
    end = float(re.search(r"Termination at time\s+(\S+)", info).group(1))
    shutil.rmtree(folder, ignore_errors=True)
    return timer, int(round(end / dts[-1])) + 1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    p.add_argument("--cores", default="", help="two core numbers, comma separated: one per run")
    p.add_argument("--particles", type=int, default=20000)
    p.add_argument("--steps", type=int, default=40, help="about this many steps per run")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--features", default="jet,pressure", help="features, comma separated: jet, pressure")
    args = p.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    cores = args.cores.split(",") if args.cores else ["", ""]
    if len(cores) != 2:
        sys.exit("--cores takes two core numbers")
    n = args.particles
    # The step of the 2*10^4-particle jet is 6.4e-8 s; it scales with the spacing.
    end = args.steps * 6.4e-8 * (20000.0 / n) ** (1.0 / 3.0)
    features = args.features.split(",")
    for f in features:
        if f not in FEATURES:
            sys.exit(f"unknown feature {f}: take jet or pressure")
    work = tempfile.mkdtemp(prefix="korvane_particle_sph_feature_")
    print(f"{'feature':<8} {'round':>5} {'particles':>9} {'steps':>6} {'ms/step':>9} {'with it':>9} {'cost ms':>8}"
          f" {'us/p-step':>9} {'ratio':>6}")
    try:
        for f in features:
            for r in range(1, args.rounds + 1):
                runs = [start(args, work, f"plain{r}", deck(n, end, ""), cores[0]),
                        start(args, work, f"{f}{r}", deck(n, end, f), cores[1])]
                (plain, steps), (with_it, _) = (finish(name, *run) for name, run in zip(("plain", f), runs))
                cost = (with_it - plain) / steps
                print(f"{f:<8} {r:>5} {n:>9} {steps:>6} {plain / steps * 1e3:>9.2f} {with_it / steps * 1e3:>9.2f}"
                      f" {cost * 1e3:>8.2f} {cost / n * 1e6:>9.3f} {with_it / plain:>6.2f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
