#!/usr/bin/env python3
"""Where a generated sphere's approach goes in a Hertz impact, run through a
korvane binary (CPU path, or the GPU path with one worker).

Rows (steel, R = 10 mm, 1 m/s, default *CONTACT, quarter models x, y >= 0 on
the symmetry planes x = 0 and y = 0, the pole on both planes):
  - wall<L>:   a sphere of L layers on a held rigid wall;
  - block<L>:  a sphere of L layers on a steel block of 2 mm hexahedra held at
               its base (block<L>_075: 0.75 mm hexahedra);
  - two<L>:    two equal spheres of L layers meeting at 1 m/s each.

Per row: the peak force and the contact's duration against Hertz's, the
pair's penalty stiffness and what the set-up took it from (korvane.info),
and at the peak force how the approach (the spheres' centres of gravity
against the wall, the block's base or each other) is made up: the largest
contact penetration (the penalty's share), each body's own deformation at
the pole (the pole's node against its sphere's centre of gravity; for the
block the depression of its top node under the pole), Hertz's force at that
approach (F = 4/3 E* sqrt(R) d^1.5) and the sphere's nodes behind the
partner's surface. With --curve the same figures every 4 us of contact.

    python3 benchmarks/sphere_contact_run.py --korvane build/korvane \
        --rows wall12,wall16,wall24,block16,two12 [--gpu] [--curve] [--jobs 3]
"""
import argparse
import glob
import math
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from everyday_contact_run import rows as everyday_rows

R, GAP, RHO, E, NU = 0.01, 2e-6, 7800.0, 210.0e9, 0.3
CONTACT = ("*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
           "0, 0, 0, 0.0, 0, 0, 0.0, 0\n")
STEEL = "1, 7800.0, 210.0e9, 0.3\n"


def quarter_sphere(i, layers, z):
    n = str(i)
    return ("*COORDINATE_SYSTEM_FIXED\n%s, 0.0, 0.0, %r\n1.0, 0.0, 0.0, 0.0, 0.0, 1.0\n" % (n, z) +
            "*COMPONENT_SPHERE\n\"ball %s\"\n%s, %s, %d, 0, %s, 90\n0.0, 0.0, 0.0, %r, 0.0\n" % (n, n, n, layers, n, R))


def head(end):
    return "*UNIT_SYSTEM\nSI\n*TIME\n%r\n*OUTPUT\n1.0, 5.0e-7, 0, 0\n" % end


def deck(row):
    """The deck of a row and its kind (0 rigid wall, 1 elastic block, 2 two spheres)."""
    if row.startswith("wall"):
        layers = int(row[4:])
        return (head(1.0e-4) + quarter_sphere(1, layers, R + GAP) +
                "*COMPONENT_BOX\n\"wall\"\n2, 2, 3, 3, 1, 0\n0.0, 0.0, -0.001, 0.006, 0.006, 0.0\n*MAT_ELASTIC\n" +
                STEEL + "*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n*PART\n\"ball\"\n1, 1\n*PART\n\"wall\"\n2, 2\n"
                "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
                "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n" + CONTACT + "*END\n"), 0
    if row.startswith("block"):
        parts = row[5:].split("_")
        layers, h = int(parts[0]), (0.00075 if len(parts) > 1 and parts[1] == "075" else 0.002)
        n, nz = int(round(0.01 / h)), int(round(0.02 / h))
        return (head(1.2e-4) + quarter_sphere(1, layers, R + GAP) +
                "*COMPONENT_BOX\n\"block\"\n2, 2, %d, %d, %d, 0\n0.0, 0.0, -0.02, 0.01, 0.01, 0.0\n" % (n, n, nz) +
                "*GEOMETRY_BOX\n\"base\"\n9, 0\n-0.1, -0.1, -0.0201, 0.1, 0.1, -0.0199\n*MAT_ELASTIC\n" + STEEL +
                "*PART\n\"ball\"\n1, 1\n*PART\n\"block\"\n2, 1\n*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"
                "*BC_MOTION\n\"held\"\n1\nG, 9, 7, 0, 0, 0, 0.0, 0.0\n"
                "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n" + CONTACT + "*END\n"), 1
    if row.startswith("two"):
        layers = int(row[3:])
        return (head(1.0e-4) + quarter_sphere(1, layers, R + GAP) + quarter_sphere(2, layers, -R - GAP) +
                "*MAT_ELASTIC\n" + STEEL + "*PART\n\"ball 1\"\n1, 1\n*PART\n\"ball 2\"\n2, 1\n"
                "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n"
                "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 1.0\n0.0, 0.0, 0.0\n" + CONTACT + "*END\n"), 2
    raise SystemExit("unknown row " + row)


def hertz(kind):
    """Peak force, duration, approach, E* and R of Hertz's impact for a kind of row."""
    m, r, v, es = RHO * 4.0 / 3.0 * math.pi * R ** 3, R, 1.0, E / (1.0 - NU * NU)
    if kind:
        es /= 2.0
    if kind == 2:
        m, r, v = m / 2.0, r / 2.0, 2.0
    d = (15.0 * m * v * v / (16.0 * es * math.sqrt(r))) ** 0.4
    return 4.0 / 3.0 * es * math.sqrt(r) * d ** 1.5, 2.9432 * d / v, d, es, r


# The numeric rows of an output file (comment and title lines left out).
rows_of = everyday_rows


def run(binary, text, folder, gpu):
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "deck.k"), "w").write(text)
    env = dict(os.environ)
    cmd = [binary, "-i", "deck.k", "-o", "out/"]
    if gpu:
        env["KORVANE_GPU_EMULATION"] = "threads=1"
        cmd = [binary, "--gpu", "0", "-i", "deck.k", "-o", "out/"]
    p = subprocess.run(cmd, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise RuntimeError("status %d in %s:\n%s" % (p.returncode, folder, p.stdout.decode(errors="replace")[-2000:]))
    return os.path.join(folder, "out")


def mesh(binary, text, folder):
    """Node coordinates and the part of each solid's nodes, from a restart deck written at once."""
    lines = text.split("\n")
    lines[lines.index("*TIME") + 1] = "1e-9"
    text = "\n".join(lines).replace("*END\n", "*OUTPUT_STATE\nALL, 0, 0, 0, 0, 0, 0, 0\n*END\n")
    out = run(binary, text, folder, False)
    nodes, part, section = {}, {}, None
    for line in open(sorted(glob.glob(os.path.join(out, "korvane_state_mesh*.k")))[-1]):
        if line.startswith("*"):
            section = line.strip()
            continue
        if line.startswith("$") or not line.strip():
            continue
        v = line.replace(",", " ").split()
        if section == "*NODE":
            nodes[int(v[0])] = tuple(float(x) for x in v[1:4])
        elif section and section.startswith("*ELEMENT_SOLID") and len(v) >= 10:
            for n in v[2:10]:
                part[int(n)] = int(v[1])
    return nodes, part


def measure(binary, row, gpu, curve, root):
    text, kind = deck(row)
    folder = os.path.join(root, row + ("_gpu" if gpu else "_cpu"))
    nodes, part = mesh(binary, text, folder + "_mesh")
    sphere = [i for i, x in nodes.items() if part.get(i) == 1 and 0.0 < x[2] < GAP + 2.5e-4]
    pole = min(sphere, key=lambda i: nodes[i][2])
    other = None
    if kind == 1:
        top = [i for i, x in nodes.items() if part.get(i) == 2 and abs(x[2]) < 1e-9]
        other = min(top, key=lambda i: math.hypot(nodes[i][0], nodes[i][1]))
    elif kind == 2:
        low = [i for i, x in nodes.items() if part.get(i) == 2]
        other = max(low, key=lambda i: nodes[i][2])
    watched = sphere + ([other] if other else [])
    text = text.replace("*END\n", "*SET_NODE\n99\n" + "\n".join(
        ", ".join(str(i) for i in watched[k:k + 10]) for k in range(0, len(watched), 10)) +
        "\n*OUTPUT_NODE\nNS, 99, 0\n*END\n")
    out = run(binary, text, folder, gpu)
    contact = rows_of(os.path.join(out, "contact.out"))
    energy = rows_of(os.path.join(out, "energy.out"))
    balance = (energy[-1][-1] - energy[0][-1]) / energy[0][-1] if energy and energy[0][-1] != 0.0 else 0.0
    parts = rows_of(os.path.join(out, "part.out"))
    cog = {p: [r[23] for r in parts if int(r[1]) == p] for p in (1, 2)}
    by_time = {}
    for r in rows_of(os.path.join(out, "node.out")):
        by_time.setdefault(round(r[0] * 1e9), {})[int(r[1])] = r
    info = open(os.path.join(out, "korvane.info"), errors="replace").read()
    at = info.find("[ CONTACT PAIR STIFFNESS ]")
    pair = info[at:at + 400].split("\n")[3].split() if at >= 0 else []
    force_h, time_h, approach_h, es, rr = hertz(kind)
    samples = []
    for k, c in enumerate(contact):
        nn = by_time.get(round(c[0] * 1e9))
        if nn is None or k >= len(cog[1]) or pole not in nn:
            continue
        u1 = cog[1][k] - cog[1][0]
        own = nn[pole][7] - u1  # how far the pole's node lags its centre of gravity
        if kind == 0:
            approach, partner = -u1 - GAP, 0.0
        elif kind == 1:
            approach, partner = -u1 - GAP, -nn[other][7]
        else:
            u2 = cog[2][k] - cog[2][0]
            approach, partner = u2 - u1 - 2 * GAP, u2 - nn[other][7]
        level = nn[other][4] if kind == 1 else 0.0
        behind = sum(1 for i in sphere if i in nn and nn[i][4] < level) if kind != 2 else 0
        samples.append((c[0], 4.0 * abs(c[4]), c[14], own, partner, approach, behind))
    on = [s for s in samples if s[1] > 0.0]
    if not on:
        return "%s: no contact force" % row
    peak = max(samples, key=lambda s: s[1])
    f_at = lambda d: 4.0 / 3.0 * es * math.sqrt(rr) * max(d, 0.0) ** 1.5
    lines = ["%s%s: peak %.0f N (%+.1f %% of Hertz's %.0f N), %.1f us (%+.1f %% of %.1f us); pair stiffness %s "
             "(%s); at the peak: penetration %.2f um, sphere %.2f um, partner %.2f um, approach %.2f um "
             "(Hertz %.2f um at its peak), Hertz's force at that approach %.0f N, sphere nodes behind %d; "
             "energy balance at the end %+.2f %%" % (
                 row, " (GPU path)" if gpu else "", peak[1], 100 * (peak[1] / force_h - 1), force_h,
                 1e6 * (on[-1][0] - on[0][0]), 100 * ((on[-1][0] - on[0][0]) / time_h - 1), 1e6 * time_h,
                 pair[3] if len(pair) > 3 else "?", " ".join(pair[5:]) if len(pair) > 5 else "?",
                 1e6 * peak[2], 1e6 * peak[3], 1e6 * peak[4], 1e6 * peak[5], 1e6 * approach_h, f_at(peak[5]),
                 peak[6], 100 * balance)]
    if curve:
        lines.append("   t [us]  F [N]  pen [um]  sphere [um]  partner [um]  approach [um]  Hertz F [N]  behind")
        t0 = on[0][0]
        for s in on:
            if round((s[0] - t0) * 2e6) % 8 == 0:
                lines.append("   %6.1f %6.0f %9.2f %12.2f %13.2f %14.2f %12.0f %7d" % (
                    1e6 * (s[0] - t0), s[1], 1e6 * s[2], 1e6 * s[3], 1e6 * s[4], 1e6 * s[5], f_at(s[5]), s[6]))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--korvane", required=True, help="the binary")
    ap.add_argument("--rows", default="wall12,wall16,wall24,block16,block16_075,two12")
    ap.add_argument("--gpu", action="store_true", help="the GPU path with one worker")
    ap.add_argument("--curve", action="store_true", help="the figures every 4 us of contact")
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    binary = os.path.abspath(a.korvane)
    root = tempfile.mkdtemp(prefix="korvane_sphere_contact_")
    try:
        with ThreadPoolExecutor(a.jobs) as ex:
            for text in ex.map(lambda r: measure(binary, r, a.gpu, a.curve, root), a.rows.split(",")):
                print(text)
                sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
