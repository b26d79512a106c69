#!/usr/bin/env python3
"""Where a generated sphere's approach goes in a Hertz impact, run through a
korvane binary (CPU path, or the GPU path with one worker).

Rows (steel, R = 10 mm, 1 m/s or the speed after "@" in the row's name, as
wall16@10; default *CONTACT, quarter models x, y >= 0 on the symmetry planes
x = 0 and y = 0, the pole on both planes):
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

How well the mesh resolves the contact zone: a/h, Hertz's contact radius
a = sqrt(r d) at the row's speed over the edge h of the pole's faces (the
nearest surface node to the pole). The contact's step over the elements'
step (dt.out) is given as its least over the contact and the taken step's
mean share of the elements' step while in contact.

With --point-load each row is run once more without its partner and without
contact: the sphere alone under the contact force history the row measured,
put on its pole's node (*LOAD_FORCE). Its pole's own deformation at the
row's peak is printed beside the contact's and Hertz's share of the sphere
at that force: where the two runs' figures agree, the contact is a point
load on the pole's node and the mesh there is a linear spring, whose peak
with a rigid penalty (sqrt(2 W k), W the impact's energy) is what the mesh
alone allows; the penetration is the contact's own share. Where the point
load deforms the pole much more than the contact did, several nodes carry
and the comparison says only that.

--table prints one line per row: layers, speed, a/h, peak force and
duration against Hertz, the steps' ratio (and the point load's figures).

    python3 benchmarks/sphere_contact_run.py --korvane build/korvane \
        --rows wall12,wall16,wall24,block16,two12,wall32@30 [--gpu] [--curve] [--point-load] [--table] [--jobs 3]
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


def speed(row):
    """The row's name without its speed, and its speed (1 m/s unless given after "@")."""
    name, _, v = row.partition("@")
    return name, float(v) if v else 1.0


def head(end, v):
    # Hertz's duration goes as v^-0.2: the run and its output interval with it.
    # A dump interval past the end time: no store dump at the end (nothing
    # here reads it, and a 32-layer sphere's is near a gigabyte).
    scale = v ** -0.2
    return "*UNIT_SYSTEM\nSI\n*TIME\n%.4e\n*OUTPUT\n1.0, %.4e, 1.0, 0\n" % (end * scale + GAP / v, 5.0e-7 * scale)


def deck(row):
    """The deck of a row and its kind (0 rigid wall, 1 elastic block, 2 two spheres)."""
    row, v = speed(row)
    down = "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, %r\n0.0, 0.0, 0.0\n" % -v
    if row.startswith("wall"):
        layers = int(row[4:])
        return (head(1.0e-4, v) + quarter_sphere(1, layers, R + GAP) +
                "*COMPONENT_BOX\n\"wall\"\n2, 2, 3, 3, 1, 0\n0.0, 0.0, -0.001, 0.006, 0.006, 0.0\n*MAT_ELASTIC\n" +
                STEEL + "*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n*PART\n\"ball\"\n1, 1\n*PART\n\"wall\"\n2, 2\n"
                "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n" + down +
                CONTACT + "*END\n"), 0
    if row.startswith("block"):
        parts = row[5:].split("_")
        layers, h = int(parts[0]), (0.00075 if len(parts) > 1 and parts[1] == "075" else 0.002)
        n, nz = int(round(0.01 / h)), int(round(0.02 / h))
        return (head(1.2e-4, v) + quarter_sphere(1, layers, R + GAP) +
                "*COMPONENT_BOX\n\"block\"\n2, 2, %d, %d, %d, 0\n0.0, 0.0, -0.02, 0.01, 0.01, 0.0\n" % (n, n, nz) +
                "*GEOMETRY_BOX\n\"base\"\n9, 0\n-0.1, -0.1, -0.0201, 0.1, 0.1, -0.0199\n*MAT_ELASTIC\n" + STEEL +
                "*PART\n\"ball\"\n1, 1\n*PART\n\"block\"\n2, 1\n*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"
                "*BC_MOTION\n\"held\"\n1\nG, 9, 7, 0, 0, 0, 0.0, 0.0\n" + down + CONTACT + "*END\n"), 1
    if row.startswith("two"):
        layers = int(row[3:])
        return (head(1.0e-4, v) + quarter_sphere(1, layers, R + GAP) + quarter_sphere(2, layers, -R - GAP) +
                "*MAT_ELASTIC\n" + STEEL + "*PART\n\"ball 1\"\n1, 1\n*PART\n\"ball 2\"\n2, 1\n"
                "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n" + down +
                "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, %r\n0.0, 0.0, 0.0\n" % v + CONTACT + "*END\n"), 2
    raise SystemExit("unknown row " + row)


def point_load(layers, v, history):
    """The row's (upper) sphere of `layers` layers at speed v alone, no partner
    and no contact, its pole's node (POLE) pushed up by the force history
    [(t, F)] of the quarter model."""
    end = history[-1][0]
    curve = "".join("%.6e, %.6e\n" % (t, f) for t, f in history)
    return ("*UNIT_SYSTEM\nSI\n*TIME\n%.4e\n*OUTPUT\n1.0, %.4e, 1.0, 0\n" % (end, history[1][0] - history[0][0]) +
            quarter_sphere(1, layers, R + GAP) + "*MAT_ELASTIC\n" + STEEL + "*PART\n\"ball\"\n1, 1\n"
            "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, %r\n0.0, 0.0, 0.0\n" % -v +
            "*CURVE\n77\n" + curve + "*LOAD_FORCE\nN, POLE, 3, 77, 1.0, 0, 0, 0\n*END\n")


def hertz(kind, v=1.0):
    """Peak force, duration, approach, E* and R of Hertz's impact for a kind of row."""
    m, r, es = RHO * 4.0 / 3.0 * math.pi * R ** 3, R, E / (1.0 - NU * NU)
    if kind:
        es /= 2.0
    if kind == 2:
        m, r, v = m / 2.0, r / 2.0, 2.0 * v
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
    # The restart deck comes with the store dump at the end: its interval 0.
    fields = lines[lines.index("*OUTPUT") + 1].split(", ")
    lines[lines.index("*OUTPUT") + 1] = ", ".join(fields[:2] + ["0"] + fields[3:])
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


def pole_own(out, pole, t):
    """The pole's own deformation (its node against its sphere's centre of
    gravity) at the output row nearest to time t, from a run's output folder."""
    cog = [(r[0], r[23]) for r in rows_of(os.path.join(out, "part.out")) if int(r[1]) == 1]
    nodes = [(r[0], r[7]) for r in rows_of(os.path.join(out, "node.out")) if int(r[1]) == pole]
    if not cog or not nodes:
        return float("nan")
    k = min(range(min(len(cog), len(nodes))), key=lambda i: abs(nodes[i][0] - t))
    return nodes[k][1] - (cog[k][1] - cog[0][1])


def measure(binary, row, gpu, curve, load, root):
    text, kind = deck(row)
    v = speed(row)[1]
    layers = int("".join(c for c in speed(row)[0].split("_")[0] if c.isdigit()))
    folder = os.path.join(root, row.replace("@", "_") + ("_gpu" if gpu else "_cpu"))
    nodes, part = mesh(binary, text, folder + "_mesh")
    sphere = [i for i, x in nodes.items() if part.get(i) == 1 and 0.0 < x[2] < GAP + 2.5e-4]
    pole = min(sphere, key=lambda i: nodes[i][2])
    centre = (0.0, 0.0, R + GAP)
    surface = [i for i, x in nodes.items() if part.get(i) == 1 and i != pole and
               math.dist(x, centre) > R * (1.0 - 1e-6) and x[2] < R + GAP]
    h = min(math.dist(nodes[i], nodes[pole]) for i in surface)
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
    steps = rows_of(os.path.join(out, "dt.out"))
    info = open(os.path.join(out, "korvane.info"), errors="replace").read()
    at = info.find("[ CONTACT PAIR STIFFNESS ]")
    pair = info[at:at + 400].split("\n")[3].split() if at >= 0 else []
    force_h, time_h, approach_h, es, rr = hertz(kind, v)
    a_h = math.sqrt(rr * approach_h)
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
        return "%s: no contact force" % row, ""
    peak = max(samples, key=lambda s: s[1])
    t0, t1 = on[0][0], on[-1][0]
    during = [r for r in steps if t0 <= r[0] <= t1 and r[2] > 0.0]
    least = min((r[5] / r[2] for r in during if r[5] > 0.0), default=float("nan"))
    taken = sum(r[1] / r[2] for r in during) / len(during) if during else float("nan")
    f_at = lambda d: 4.0 / 3.0 * es * math.sqrt(rr) * max(d, 0.0) ** 1.5
    # Hertz's share of the sphere in the approach at a force: all of it on a
    # rigid wall, half of it against an elastic body of the same steel.
    own_h = (3.0 * peak[1] / (4.0 * es * math.sqrt(rr))) ** (2.0 / 3.0) * (1.0 if kind == 0 else 0.5)
    force_err, time_err = 100 * (peak[1] / force_h - 1), 100 * ((t1 - t0) / time_h - 1)
    lines = ["%s%s: peak %.0f N (%+.1f %% of Hertz's %.0f N), %.1f us (%+.1f %% of %.1f us); a/h %.2f (a %.3f mm, "
             "h %.3f mm); contact step / element step least %.2f, taken step / element step %.2f; pair stiffness %s "
             "(%s); at the peak: penetration %.2f um, sphere %.2f um (Hertz's share %.2f um), partner %.2f um, "
             "approach %.2f um (Hertz %.2f um at its peak), Hertz's force at that approach %.0f N, sphere nodes "
             "behind %d; energy balance at the end %+.2f %%" % (
                 row, " (GPU path)" if gpu else "", peak[1], force_err, force_h,
                 1e6 * (t1 - t0), time_err, 1e6 * time_h, a_h / h, 1e3 * a_h, 1e3 * h, least, taken,
                 pair[3] if len(pair) > 3 else "?", " ".join(pair[5:]) if len(pair) > 5 else "?",
                 1e6 * peak[2], 1e6 * peak[3], 1e6 * own_h, 1e6 * peak[4], 1e6 * peak[5], 1e6 * approach_h,
                 f_at(peak[5]), peak[6], 100 * balance)]
    point = ""
    if load:
        # The quarter's force history from the first contact row to the last,
        # put on the pole of the sphere alone.
        history = [(c[0], abs(c[4])) for c in contact if c[0] <= t1 + 1e-12]
        ptext = point_load(layers, v, history).replace("POLE", str(pole)).replace(
            "*END\n", "*SET_NODE\n99\n%d\n*OUTPUT_NODE\nNS, 99, 0\n*END\n" % pole)
        pout = run(binary, ptext, folder + "_load", gpu)
        own_p = pole_own(pout, pole, peak[0])
        # Where one node carries, the mesh is a linear spring of F / own at
        # the pole: with a rigid penalty its peak would be sqrt(2 W k), W the
        # impact's energy (two spheres: two such springs in series).
        mass = RHO * 4.0 / 3.0 * math.pi * R ** 3
        k = peak[1] / own_p / (2.0 if kind == 2 else 1.0)
        work = 0.5 * mass * v * v * (2.0 if kind == 2 else 1.0)
        cap = math.sqrt(2.0 * work * k) if kind != 1 and own_p > 0.0 else float("nan")
        point = "%.2f / %.2f / %.2f | %+.1f %%" % (1e6 * own_p, 1e6 * peak[3], 1e6 * own_h, 100 * (cap / force_h - 1))
        lines.append("   point load of the same force history on the sphere alone: its pole's own deformation at the "
                     "peak %.2f um (the contact run's %.2f um, Hertz's share %.2f um); as a linear spring with a rigid "
                     "penalty that mesh would peak at %.0f N (%+.1f %% of Hertz's)" % (
                         1e6 * own_p, 1e6 * peak[3], 1e6 * own_h, cap, 100 * (cap / force_h - 1)))
    if curve:
        lines.append("   t [us]  F [N]  pen [um]  sphere [um]  partner [um]  approach [um]  Hertz F [N]  behind")
        for s in on:
            if round((s[0] - t0) * 2e6) % 8 == 0:
                lines.append("   %6.1f %6.0f %9.2f %12.2f %13.2f %14.2f %12.0f %7d" % (
                    1e6 * (s[0] - t0), s[1], 1e6 * s[2], 1e6 * s[3], 1e6 * s[4], 1e6 * s[5], f_at(s[5]), s[6]))
    table = "| %s%s | %d | %g | %.2f | %+.1f %% | %+.1f %% | %.2f | %.2f | %.2f | %s |" % (
        speed(row)[0], " GPU" if gpu else "", layers, v, a_h / h, force_err, time_err, least, taken,
        1e6 * peak[2], point or "- | -")
    for f in (folder, folder + "_mesh", folder + "_load"):
        shutil.rmtree(f, ignore_errors=True)
    return "\n".join(lines), table


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--korvane", required=True, help="the binary")
    ap.add_argument("--rows", default="wall12,wall16,wall24,block16,block16_075,two12")
    ap.add_argument("--gpu", action="store_true", help="the GPU path with one worker")
    ap.add_argument("--curve", action="store_true", help="the figures every 4 us of contact")
    ap.add_argument("--point-load", action="store_true",
                    help="also the sphere alone under the row's force history on its pole")
    ap.add_argument("--table", action="store_true", help="a table line per row after the rows")
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    binary = os.path.abspath(a.korvane)
    root = tempfile.mkdtemp(prefix="korvane_sphere_contact_")
    try:
        table = []
        def one(row):
            try:
                return measure(binary, row, a.gpu, a.curve, a.point_load, root)
            except (RuntimeError, OSError, ValueError, IndexError, KeyError) as e:
                return "%s: %s" % (row, e), "| %s | failed: %s |" % (row, str(e).split("\n")[0])

        with ThreadPoolExecutor(a.jobs) as ex:
            for text, line in ex.map(one, a.rows.split(",")):
                print(text)
                sys.stdout.flush()
                table.append(line)
        if a.table:
            print("| row | layers | speed [m/s] | a/h | peak force vs Hertz | duration vs Hertz | contact step / "
                  "element step (least) | taken / element step (mean) | penetration at peak [um] | point load: own / "
                  "contact's own / Hertz's share [um] | point load's linear spring, rigid penalty: peak vs Hertz |")
            print("|---|---|---|---|---|---|---|---|---|---|---|")
            print("\n".join(table))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
