#!/usr/bin/env python3
"""Cost of the powder burn per step, from the timing report of deck runs.

k x k x k cubes of powder (2 x 2 x 2 linear hexahedra each, side 0.04) in a
closed box of gas of 0.02 cells, run on the engine (--gpu 0, the host back
end) for a fixed end time, once burning (a constant burn rate, every grain
lit) and once with the same material asking for no burn. The burn update
runs under the timer " miscellaneous" and the gas release inside " cfd";
printed per k: grains, steps (the step counter of dt.out), the two timers per step of
the burning run and their growth over the run without burn, per grain and
step in microseconds. With --domain the same cubes sit in a particle
domain instead of the gas grid (their part carries the domain's particles)
and recede at one metre per second; the receding update runs under
" miscellaneous" too, and the gas column is left out. Pin to one core on a
shared machine:

    python3 benchmarks/powder_burn_run.py --korvane build/korvane --core 3
    python3 benchmarks/powder_burn_run.py --korvane build/korvane --core 3 --domain
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def deck(k, end, burn, domain=False):
    side, gap = 0.04, 0.08
    box = gap * k + 0.08
    nodes, elements = [], []
    nid = 0
    for gz in range(k):
        for gy in range(k):
            for gx in range(k):
                o = (0.04 + gap * gx + 0.02, 0.04 + gap * gy + 0.02, 0.04 + gap * gz + 0.02)
                ids = {}
                for c in range(3):
                    for b in range(3):
                        for a in range(3):
                            nid += 1
                            ids[(a, b, c)] = nid
                            nodes.append(f"{nid}, {o[0] + side * a / 2:.9g}, {o[1] + side * b / 2:.9g}, {o[2] + side * c / 2:.9g}")
                for c in range(2):
                    for b in range(2):
                        for a in range(2):
                            n = [ids[(a, b, c)], ids[(a + 1, b, c)], ids[(a + 1, b + 1, c)], ids[(a, b + 1, c)],
                                 ids[(a, b, c + 1)], ids[(a + 1, b, c + 1)], ids[(a + 1, b + 1, c + 1)], ids[(a, b + 1, c + 1)]]
                            elements.append(f"{len(elements) + 1}, 1, " + ", ".join(map(str, n)))
    if domain:
        gas = "1000, 1.4, 2.0e5, 0, 0, 0, 0, 0" if burn else "1000, 1.4, 0, 0, 0, 0, 0, 0"
        return (f"*UNIT_SYSTEM\nSI\n*TIME\n{end}, 0.9, 0, 2.0e-5\n*OUTPUT\n{end}, {end / 20}, 0, 0\n*NODE\n" +
                "\n".join(nodes) + "\n*ELEMENT_SOLID\n" + "\n".join(elements) +
                f"\n*MAT_POWDER_BURN\n1, 1600, 0, 0.3, 0, 0, 0, 0\n{gas}\n"
                "0, 0, 0, 0, 300, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*PART\n\"grains\"\n1, 1\n"
                f"*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 1.0e9, 0.0, 0.0, 0.0\n-1, -1, -1, {box + 1}, {box + 1}, {box + 1}\n"
                "0, 0, 0, 0, 0, 0\n0.0, 0, 0\n*PERODE\n1, 1000, 0, 0, 0.0, 0.0, 0.0\n*END\n")
    gas = "1000, 1.4, 2.0e5, 0, 5, 0, 0, 0" if burn else "1000, 1.4, 0, 0, 0, 0, 0, 0"
    ignite = f"*POWDER_BURN_IGNITE\n1\n{box / 2}, {box / 2}, {box / 2}, 0, {2 * box}, 300\n" if burn else ""
    return (f"*UNIT_SYSTEM\nSI\n*TIME\n{end}\n*OUTPUT\n{end}, {end / 20}, 0, 0\n*NODE\n" + "\n".join(nodes) +
            "\n*ELEMENT_SOLID\n" + "\n".join(elements) +
            f"\n*FUNCTION\n5, 0, 0, 0, 0, 0\n0.2\n*MAT_POWDER_BURN\n1, 1600, 0, 0.3, 0, 0, 0, 0\n{gas}\n"
            "0, 0, 0, 0, 300, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*PART\n\"grains\"\n1, 1\n" + ignite +
            f"*CFD_DOMAIN\n1, 2\nP, 1, 0.02, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, {box}, {box}, {box}, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
            "*GEOMETRY_BOX\n1\n-1, -1, -1, 100, 100, 100\n*CFD_GAS\n1\nUSER, 1, 0\n1.2, 1.4, 2.5e5, 0, 0\n*END\n")


def run(korvane, core, k, end, burn, domain=False):
    folder = tempfile.mkdtemp(prefix="korvane_powder_bench_")
    try:
        with open(os.path.join(folder, "deck.k"), "w") as f:
            f.write(deck(k, end, burn, domain))
        os.mkdir(os.path.join(folder, "out"))
        cmd = [korvane, "--gpu", "0", "-i", "deck.k", "-o", "out"]
        if core is not None:
            cmd = ["taskset", "-c", str(core)] + cmd
        env = dict(os.environ, KORVANE_GPU_EMULATION="threads=1")
        subprocess.run(cmd, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        info = open(os.path.join(folder, "out", "korvane.info")).read()
        timer = lambda name: float(re.search(r"^ " + name + r"\s+([0-9.Ee+-]+)", info, re.M).group(1))
        # The step counter of dt.out's last row (the rows follow the series
        # interval, not every step).
        rows = [l.split() for l in open(os.path.join(folder, "out", "dt.out")) if l.strip() and l[0] != "#"]
        steps = int(rows[-1][13])
        return timer("miscellaneous"), 0.0 if domain else timer("cfd"), steps
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default="build/korvane")
    p.add_argument("--core", type=int, default=None)
    p.add_argument("--grains", type=int, nargs="*", default=[2, 4, 6])
    p.add_argument("--end", type=float, default=1.0e-3)
    p.add_argument("--domain", action="store_true", help="the grains in a particle domain, no gas grid")
    a = p.parse_args()
    a.korvane = os.path.abspath(a.korvane)
    print(f"{'grains':>8} {'steps':>7} {'misc ms/step':>13} {'cfd ms/step':>12} {'burn us/grain-step':>19} {'release us/grain-step':>22}")
    for k in a.grains:
        misc, cfd, steps = run(a.korvane, a.core, k, a.end, True, a.domain)
        misc0, cfd0, steps0 = run(a.korvane, a.core, k, a.end, False, a.domain)
        g = k ** 3
        burn = (misc / max(steps, 1) - misc0 / max(steps0, 1)) / g
        release = (cfd / max(steps, 1) - cfd0 / max(steps0, 1)) / g
        print(f"{g:>8} {steps:>7} {1e3 * misc / max(steps, 1):>13.3f} {1e3 * cfd / max(steps, 1):>12.3f} {1e6 * burn:>19.2f} {1e6 * release:>22.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
