#!/usr/bin/env python3
"""The step and the results of everyday contact decks, run through korvane
binaries side by side on the CPU path and on the GPU path with one worker.

Decks (default *CONTACT settings, automatic penalty stiffness):
  - perforation of a 4 mm Johnson-Cook steel plate (1 mm hexahedra, quarter
    model, erosion at a plastic strain of 0.5) by a steel projectile
    (8 mm across, 12 mm long) at 400 and 700 m/s: its residual speed, the
    plate's eroded elements and the largest penetration over the plate's
    element (--refine N meshes plate and projectile N times finer each way,
    to see what the residual speed tends to);
  - a copper Taylor bar (Johnson-Cook, quarter model) at 190 m/s on a held
    rigid anvil: the height of its centre of gravity at the end;
  - a steel block (40 mm, 10 mm hexahedra) on a steel plate of equal
    elements (2 layers) at 1 and 100 m/s: its speed at the end;
  - a 100 kg rigid striker at 10 m/s on a square steel tube of 2.5 mm shells (a metal of
    300 MPa yield)
    (50 mm across, 150 mm long, held at its foot): its speed at the end and
    the largest penetration over the wall;
  - a split-bar striker (100 mm) at 10 m/s on an incident bar (500 mm): the
    incident stress in the middle of the incident bar over rho c v / 2;
  - the manual's ball of the random flow stress variation: a 5 mm elastic
    steel ball at 600 m/s on a 2 mm high-strength steel plate of 5 x 5 x 1 mm
    hexahedra (a Hosford surface): its speed at the end and its penetration.

Per deck and binary: the taken step over the element step averaged over the
run (time-weighted rows of dt.out; 0.9, the scale factor, means the contact
costs nothing), the step count, the wall time (best of --repeat, pinned to
--core) and the result. The targets: the mean step ratio at least 0.8 on
the perforation, Taylor and equal-block decks; the perforation's residual
speed on the two paths within 3 % of each other.

    python3 benchmarks/everyday_contact_run.py --korvane build/korvane \
        --old /path/to/earlier/korvane --core 3
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CONTACT = ("*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
           "0, 0, 0, 0.0, 0, 0, 0.0, 0\n")
JC_STEEL = "7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"


def perforation(v, refine=1):
    end = 6.0e-5 if v < 500 else 4.0e-5
    n = refine
    return ("*UNIT_SYSTEM\nSI\n*TIME\n%g\n*OUTPUT\n1.0, 5.0e-7, 0, 0\n" % end +
            "*COMPONENT_CYLINDER\n\"projectile\"\n1, 1, %d, %d, 0, 2\n" % (12 * n, 4 * n) +
            "0.0, 0.0, 1.0e-4, 0.0, 0.0, 0.0121, 0.004, 0.0\n"
            "*COMPONENT_BOX\n\"plate\"\n2, 2, %d, %d, %d, 0\n" % (30 * n, 30 * n, 4 * n) +
            "0.0, 0.0, -0.004, 0.03, 0.03, 0.0\n"
            "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_JC\n2, " + JC_STEEL +
            "*PART\n\"projectile\"\n1, 1\n*PART\n\"plate\"\n2, 2\n"
            "*EROSION_CRITERION\n\"plate\"\n1\nP, 2, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0\n"
            "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"
            "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, %g\n0.0, 0.0, 0.0\n" % -v + CONTACT + "*END\n")


def taylor():
    return ("*UNIT_SYSTEM\nSI\n*TIME\n8.0e-5\n*OUTPUT\n1.0, 5.0e-7, 0, 0\n"
            "*COMPONENT_CYLINDER\n\"bar\"\n1, 1, 12, 4, 0, 2\n0.0, 0.0, 1.0e-5, 0.0, 0.0, 0.02541, 0.0038, 0.0\n"
            "*COMPONENT_BOX\n\"anvil\"\n2, 2, 6, 6, 1, 0\n0.0, 0.0, -0.002, 0.008, 0.008, 0.0\n"
            "*MAT_JC\n1, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n"
            "*MAT_RIGID\n2, 7850.0, 210.0e9, 0.3\n*PART\n\"bar\"\n1, 1\n*PART\n\"anvil\"\n2, 2\n"
            "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"anvil\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
            "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -190.0\n0.0, 0.0, 0.0\n" + CONTACT + "*END\n")


def block_on_plate(v):
    gap = max(v * 1e-6, 1e-6)
    return ("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0, 2.0e-7, 0, 0\n"
            "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, %g, 0.02, 0.02, %g\n" % (gap, gap + 0.04) +
            "*COMPONENT_BOX\n\"plate\"\n2, 2, 6, 6, 2, 0\n-0.03, -0.03, -0.02, 0.03, 0.03, 0.0\n"
            "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n*PART\n\"plate\"\n2, 1\n"
            "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, %g\n0.0, 0.0, 0.0\n" % -v + CONTACT + "*END\n")


def tube():
    a, L, h = 0.05, 0.15, 0.005
    n, m = int(round(a / h)), int(round(L / h))
    ring = []
    for k in range(4 * n):
        side, i = divmod(k, n)
        s = -a / 2 + i * h
        ring.append([(s, -a / 2), (a / 2, s), (-s, a / 2), (-a / 2, -s)][side])
    out = ["*UNIT_SYSTEM", "SI", "*TIME", "1.0e-3", "*OUTPUT", "1.0, 5.0e-6, 0, 0", "*NODE"]
    nid = lambda j, k: 1 + k + 4 * n * j
    for j in range(m + 1):
        for k, (x, y) in enumerate(ring):
            out.append("%d, %.9g, %.9g, %.9g" % (nid(j, k), x, y, j * h))
    out.append("*ELEMENT_SHELL")
    e = 1
    for j in range(m):
        for k in range(4 * n):
            k1 = (k + 1) % (4 * n)
            out.append("%d, 2, %d, %d, %d, %d" % (e, nid(j, k), nid(j, k1), nid(j + 1, k1), nid(j + 1, k)))
            e += 1
    out += ["*COMPONENT_BOX", "\"striker\"", "1, 1, 4, 4, 1, 0",
            "-0.04, -0.04, %g, 0.04, 0.04, %g" % (L + 1e-4, L + 1e-4 + 0.01),
            "*GEOMETRY_BOX", "\"foot\"", "9, 0", "-0.1, -0.1, -0.0001, 0.1, 0.1, 0.0001",
            "*MAT_RIGID", "1, 1.5625e6, 210.0e9, 0.3", "*MAT_METAL", "2, 7850.0, 210.0e9, 0.3",
            "3, 0, 0, 0, 0, 0, 0, 0", "*CURVE", "3", "0.0, 300.0e6", "0.1, 400.0e6", "1.0, 600.0e6",
            "*PART", "\"striker\"", "1, 1", "*PART", "\"tube\"", "2, 2, 0, 0.0025",
            "*BC_MOTION", "\"foot\"", "1", "G, 9, 7, 0, 0, 0, 0.0, 0.0",
            "*INITIAL_VELOCITY", "P, 1, 0.0, 0.0, -10.0", "0.0, 0.0, 0.0"]
    return "\n".join(out) + "\n" + CONTACT + "*END\n"


def ball_on_hss_plate():
    return ("*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n"
            "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
            "*COMPONENT_BOX\n\"plate\"\n2, 2, 8, 8, 2, 0\n-0.02, -0.02, -0.002, 0.02, 0.02, 0.0\n"
            "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
            "*MAT_HSS\n\"high-strength steel plate\"\n2, 7800.0, 2.1e11, 0.3, 0, 0, 0, 0\n"
            "5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 8, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
            "*PART\n1, 1\n2, 2\n"
            "*RANDOM_FLOW_STRESS_VARIATION\n\"scatter of the plate's flow stress\"\n1\nP, 2, 0.1, 1.0e-9, 0.2\n"
            "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -600.0\n0.0, 0.0, 0.0\n" + CONTACT + "*END\n")


def split_bar():
    return ("*UNIT_SYSTEM\nSI\n*TIME\n1.2e-4\n*OUTPUT\n1.0, 2.0e-7, 0, 0\n"
            "*COMPONENT_BOX\n\"striker\"\n1, 1, 20, 1, 1, 0\n-0.10005, 0.0, 0.0, -5.0e-5, 0.01, 0.01\n"
            "*COMPONENT_BOX\n\"incident bar\"\n2, 2, 100, 1, 1, 0\n0.0, 0.0, 0.0, 0.5, 0.01, 0.01\n"
            "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n"
            "*OUTPUT_ELEMENT\nE, 71\n"
            "*INITIAL_VELOCITY\nP, 1, 10.0, 0.0, 0.0\n0.0, 0.0, 0.0\n" + CONTACT + "*END\n")


# Each deck's maker takes the perforations' refinement; the other decks keep their meshes.
DECKS = [("perforation 400 m/s", lambda n: perforation(400.0, n), "perforation"),
         ("perforation 700 m/s", lambda n: perforation(700.0, n), "perforation"),
         ("Taylor bar 190 m/s", lambda n: taylor(), "taylor"),
         ("block on equal plate 1 m/s", lambda n: block_on_plate(1.0), "block"),
         ("block on equal plate 100 m/s", lambda n: block_on_plate(100.0), "block"),
         ("striker on shell tube 10 m/s", lambda n: tube(), "tube"),
         ("split-bar striker 10 m/s", lambda n: split_bar(), "bar"),
         ("ball on high-strength steel plate 600 m/s", lambda n: ball_on_hss_plate(), "ball")]


def rows(path):
    out = []
    if not os.path.exists(path):
        return out
    for line in open(path, errors="replace"):
        if line.startswith("#") or not line.strip():
            continue
        try:
            out.append([float(x) for x in line.split()])
        except ValueError:
            pass
    return out


def result(kind, folder, refine=1):
    parts = rows(os.path.join(folder, "part.out"))
    last = {}
    for r in parts:
        last[int(r[1])] = r
    if kind == "perforation":
        eroded = len(rows(os.path.join(folder, "eroded_elements.info")))
        pen = max([r[14] for r in rows(os.path.join(folder, "contact.out"))] or [0.0])
        return ("residual speed %.1f m/s, %d elements eroded, penetration %.0f %% of the plate's element" %
                (-last[1][14], eroded, 100 * pen / (1.0e-3 / refine)), -last[1][14])
    if kind == "taylor":
        return "centre of gravity at %.3f mm" % (1000 * last[1][23]), last[1][23]
    if kind == "block":
        return "block leaves at %.3f m/s" % last[1][14], last[1][14]
    pen = max([r[14] for r in rows(os.path.join(folder, "contact.out"))] or [0.0])
    if kind == "tube":
        return ("striker at %.3f m/s, penetration %.1f %% of the 2.5 mm wall" % (-last[1][14], 100 * pen / 0.0025),
                -last[1][14])
    if kind == "ball":
        return ("ball at %.1f m/s, penetration %.0f %% of the plate's 1 mm element" % (-last[1][14], 100 * pen / 1.0e-3),
                -last[1][14])
    el = rows(os.path.join(folder, "element.out"))
    if not el:
        return "no element.out", 0.0
    peak = max(abs(r[3]) for r in el)
    plateau = [abs(r[3]) for r in el if abs(r[3]) > 0.8 * peak]
    ref = 7800.0 * (210.0e9 / 7800.0) ** 0.5 * 10.0 / 2.0
    s = statistics.median(plateau) / ref
    return "incident stress %.4f of rho c v / 2" % s, s


def run(binary, deck, gpu, core, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    open(os.path.join(work, "deck.k"), "w").write(deck)
    env = dict(os.environ)
    env.pop("KORVANE_GPU_EMULATION", None)
    cmd = [binary] + (["--gpu", "0"] if gpu else []) + ["-i", "deck.k", "-o", "out/"]
    if gpu:
        env["KORVANE_GPU_EMULATION"] = "threads=1"
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    t0 = time.time()
    p = subprocess.run(cmd, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
    wall = time.time() - t0
    out = os.path.join(work, "out")
    d = rows(os.path.join(out, "dt.out"))
    s = T = 0.0
    for a, b in zip(d, d[1:]):
        if a[2] > 0:
            s += (b[0] - a[0]) * a[1] / a[2]
            T += b[0] - a[0]
    ratio = s / T if T > 0 else 0.0
    steps = int(d[-1][13]) if d else 0
    return p.returncode, wall, ratio, steps, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvane", required=True)
    ap.add_argument("--old", help="an earlier binary to run beside it")
    ap.add_argument("--core", type=int)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--only", help="run the decks whose name holds this text")
    ap.add_argument("--refine", type=int, default=1,
                    help="the perforations' meshes this many times finer in each direction")
    a = ap.parse_args()
    if a.refine < 1:
        ap.error("--refine %d: the refinement is a whole number, 1 or more" % a.refine)
    # The decks run in folders of their own, so a binary named relative to
    # where the script was started is taken from there.
    binaries = [("new", os.path.abspath(a.korvane))] + ([("old", os.path.abspath(a.old))] if a.old else [])
    for _, b in binaries:
        if not os.access(b, os.X_OK):
            ap.error("no program to run at %s" % b)
    root = tempfile.mkdtemp(prefix="korvane_everyday_")
    failed = False
    print("| deck | binary | path | status | mean dt / dt_el | steps | wall s | result |")
    print("|---|---|---|---|---|---|---|---|")
    try:
        for name, make, kind in DECKS:
            if a.only and a.only not in name:
                continue
            deck = make(a.refine)
            speeds = {}
            for label, binary in binaries:
                for gpu in (False, True):
                    best = None
                    for _ in range(a.repeat):
                        st, wall, ratio, steps, out = run(binary, deck, gpu, a.core, os.path.join(root, "run"))
                        best = wall if best is None else min(best, wall)
                    text, value = result(kind, out, a.refine) if st == 0 else ("status %d" % st, 0.0)
                    speeds[(label, gpu)] = value
                    print("| %s | %s | %s | %d | %.2f | %d | %.2f | %s |" % (
                        name, label, "GPU 1 worker" if gpu else "CPU", st, ratio, steps, best, text))
                    sys.stdout.flush()
                    if label == "new" and (st != 0 or (kind in ("perforation", "taylor", "block") and ratio < 0.8)):
                        failed = True
            if kind == "perforation":
                c, g = speeds[("new", False)], speeds[("new", True)]
                apart = abs(c - g) / max(abs(c), 1e-30)
                print("| %s | new | paths apart | | | | | %.1f %% (target at most 3 %%) |" % (name, 100 * apart))
                failed = failed or apart > 0.03
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
