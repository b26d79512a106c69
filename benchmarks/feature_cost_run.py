#!/usr/bin/env python3
"""Per-step cost of single deck features, each beside the same deck without it.

The base deck is two steel blocks of N x N x N linear hexahedra (0.5 m edges)
stacked along z with separate nodes on their common face, the upper one
moving up at 1 cm/s. Each feature adds its cards to that deck; the deck
without the feature is the base deck with the same mesh (the feature's own
nodes and cards left out):

  rebar      *ELEMENT_REBAR bars along z through the lower block's inner node lines
  rebar_contact  *CONTACT_REBAR on the deck of rebar (its deck without is the rebar deck):
             the bar ends on the common face search the upper block's faces every step
  glue_line  *CONNECTOR_GLUE_LINE beads along x on the common face, one per inner y row
  glue_surf  *CONNECTOR_GLUE_SURFACE over the common face
  damper     *CONNECTOR_DAMPER at the common face's inner nodes
  spr        *CONNECTOR_SPR (rivets) at the same points
  spot_weld  *CONNECTOR_SPOT_WELD at the same points (one command, a table)
  periodic   *BC_PERIODIC pairing the x = 0 and x = L faces of both blocks
  bolt       *BOLT_FAILURE on the upper block, a bolt per element of its lowest layer
  soft       *ACTIVATE_ELEMENTS keeping the upper block inactive with a stress factor
  merge      *MERGE tying the upper block's lowest nodes to the lower block
  merge_force, merge_cohesive, merge_bolt
             the same ties with a summed-force, cohesive or bolt failure that is never
             reached (beside the plain *MERGE deck): the tie forces and criteria every step
  petrify    *PETRIFY of the upper block for the whole run
  thermal    *PROP_THERMAL (conduction) on both blocks
  air_blast  *LOAD_AIR_BLAST of 1 kg TNT 5 m in front of the x = 0 faces of both blocks
  undex      *LOAD_UNDEX of 1 kg TNT 5 m in front of the blocks, 10 m deep, on every exterior face
  split      node splitting (brittle damage, failure type 3, too strong to crack) on both blocks:
             every shared node of a block gets a copy per element, tied every step
  cluster    *SMS_CLUSTER, one cluster per block (sf 1)
  linear     *SMS_LINEAR per block, every fit switch on, with a relaxation
  rolling    *SMS_ROLLING per block
  freq_cut   *FREQUENCY_CUTOFF over the lower block at twice its elements' step
  split_quad the same blocks meshed with 27-node quadratic hexahedra (N/2 along each edge, the
             same node spacing), with and without node splitting: corner, mid-edge, face and
             interior nodes copied per element and tied every step
  split_cubic the same with 64-node cubic hexahedra (N/3 along each edge)

Where the feature shortens the time step, the deck without it runs to a
later end time so that both make about as many steps. The per-step time is the report's total less its initialization and output
times over the steps of dt.out. Each round runs the pair side by side (each on
its own core: --cores A,B, the sides swapped every round), so both see the
same machine load. Printed per feature: the time per step without and with,
the difference per step and per feature item, and the ratio with its spread
over the rounds (min..max).

    python3 benchmarks/feature_cost_run.py --korvane build/korvane --cores 2,3 --rounds 3
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

H = 0.5
STEEL = "*MAT_ELASTIC\n1, 7800.0, 2.0e11, 0.3{thermal}\n"


class Mesh:
    def __init__(self, n):
        self.n = n
        self.nodes = []          # (id, x, y, z)
        self.elems = []          # (id, part, 8 node ids)
        self.ids = {}
        nid = 0
        for b in (0, 1):
            for k in range(n + 1):
                for j in range(n + 1):
                    for i in range(n + 1):
                        nid += 1
                        self.ids[(b, i, j, k)] = nid
                        self.nodes.append((nid, i * H, j * H, (b * n + k) * H))
        eid = 0
        for b in (0, 1):
            for k in range(n):
                for j in range(n):
                    for i in range(n):
                        eid += 1
                        g = lambda a, c, d: self.ids[(b, i + a, j + c, k + d)]
                        self.elems.append((eid, b + 1, [g(0, 0, 0), g(1, 0, 0), g(1, 1, 0), g(0, 1, 0),
                                                        g(0, 0, 1), g(1, 0, 1), g(1, 1, 1), g(0, 1, 1)]))
        self.next_node = nid + 1


def deck(n, term, feature):
    """(deck text, feature items) of the base deck with the feature (None: without)."""
    m = Mesh(n)
    L, zf = n * H, n * H
    extra_nodes, extra_elems, cards, items = [], [], [], 0
    thermal = ""
    inner = [(i, j) for j in range(1, n) for i in range(1, n)]
    if feature in ("rebar", "rebar_contact"):
        nid, eid = m.next_node, len(m.elems) + 1
        for i, j in inner:
            prev = None
            for k in range(n + 1):
                extra_nodes.append((nid, i * H, j * H, k * H))
                if prev is not None:
                    extra_elems.append(f"{eid}, 3, {prev}, {nid}, 0")
                    eid += 1
                    items += 1
                prev = nid
                nid += 1
        cards.append("*MAT_REBAR\n2, 7850.0, 200.0e9, 0.3, 0, 0, 0\n9, 0, 0, 0, 0, 0\n"
                     "*CURVE\n9\n0.0, 1.0e12\n1.0, 1.0e12\n*PART\n3, 2, 0, 0.02\n")
        if feature == "rebar_contact":
            cards.append("*CONTACT_REBAR\n1\n")
            items = len(extra_nodes)
    elif feature == "glue_line":
        for j in range(1, n):
            cards.append(f"*PATH\n{100 + j}\n0.1, {j * H}, {zf}\n{L - 0.1}, {j * H}, {zf}\n"
                         f"*CONNECTOR_GLUE_LINE\n{j}\nP, 1, P, 2, {100 + j}, 0.0, 0.1, 0.1\n"
                         "0.05, 1000.0, 1.0e9, 0.3, 1.0e12, 1.0e12, 1.0e9, 1.0e9\n")
            items += int(round((L - 0.2) / 0.1)) + 1
    elif feature == "glue_surf":
        cards.append("*CONNECTOR_GLUE_SURFACE\n1\nP, 1, P, 2, 0.0\n"
                     "0.05, 1000.0, 1.0e9, 0.3, 1.0e12, 1.0e12, 1.0e9, 1.0e9\n")
        items = n * n
    elif feature in ("damper", "spr"):
        for c, (i, j) in enumerate(inner, start=1):
            cards.append(f"*COORDINATE_SYSTEM_FIXED\n{100 + c}, {i * H}, {j * H}, {zf}\n"
                         "1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n")
            if feature == "damper":
                cards.append(f"*CONNECTOR_DAMPER\n{c}\n1, 2, {100 + c}, 0.1, 0.6, 2.0, 0.3, 0.0\n21, 0, 0, 24\n")
            else:
                cards.append(f"*CONNECTOR_SPR\n{c}, 1, 2, {100 + c}\n"
                             "0.1, 0.6, 0.0, 1000.0, 600.0, 0.2, 0.2, 0.5\n0.5, 1.0, 1.0, 1.0\n")
            items += 1
        cards.append("*CURVE\n21\n-10.0, 1.0\n10.0, 1.0\n*CURVE\n24\n0.0, 0.0\n10.0, 2000.0\n")
    elif feature == "spot_weld":
        rows = [f"{c}, {i * H}, {j * H}, {zf}" for c, (i, j) in enumerate(inner, start=1)]
        cards.append("*SET_PART\n3\n1, 2\n*TABLE\n9, 4\n" + "\n".join(rows) + "\n"
                     "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n"
                     "0.05, 0.1, 1.0, 1.0e9, 800.0, 1000.0, 0.8, 1.0\n")
        items = len(rows)
    elif feature == "periodic":
        low = [m.ids[(b, 0, j, k)] for b in (0, 1) for k in range(n + 1) for j in range(n + 1)]
        high = [m.ids[(b, n, j, k)] for b in (0, 1) for k in range(n + 1) for j in range(n + 1)]
        for sid, ids in ((10, low), (20, high)):
            cards.append(f"*SET_NODE\n{sid}\n" + "\n".join(", ".join(map(str, ids[a:a + 8]))
                                                          for a in range(0, len(ids), 8)) + "\n")
        cards.append("*BC_PERIODIC\n1\nNS, 10, NS, 20\n")
        items = len(low)
    elif feature == "bolt":
        rows = [f"{1 + i + n * j}, {(i + 0.5) * H}, {(j + 0.5) * H}, {zf + 0.5 * H}"
                for j in range(n) for i in range(n)]
        cards.append("*TABLE\n1, 4, 0\n" + "\n".join(rows) + "\n*BOLT_FAILURE\n3\n2, 1, 0.0, 0.0, 5.0e12\n")
        items = len(rows)
    elif feature == "soft":
        cards.append("*ACTIVATE_ELEMENTS\n7, P, 2, 1.0e9, 0.0, 0.1, 0, 0\n0, 0\n")
        items = n ** 3
    elif feature == "merge":
        cards.append("*MERGE\nP, 2, P, 1\n")
        items = (n + 1) ** 2
    elif feature in ("merge_force", "merge_cohesive", "merge_bolt"):
        # Breakable ties that never break: the tie forces, their sums and the
        # criterion every step (the deck without is the plain *MERGE deck).
        cards.append("*MERGE\nP, 2, P, 1, 0.0, 1\n")
        cards.append({"merge_force": "*MERGE_FAILURE_FORCE\n1, 1.0e15, 1.0e15, 2.0, 2.0, 0.0\n",
                      "merge_cohesive": "*MERGE_FAILURE_COHESIVE\n1, 1.0e15, 1.0e15, 1.0e6, 1.0e6, 0.0, 0.0\n",
                      "merge_bolt": "*MERGE_FAILURE_BOLT\n1, 1.0e15, 1.0e15, 2.0, 2.0\n"}[feature])
        items = (n + 1) ** 2
    elif feature == "petrify":
        cards.append("*PETRIFY\n7\nP, 2, 0.0, 1.0e9, 0\n")
        items = n ** 3
    elif feature == "thermal":
        thermal = ", 0, 3"
        cards.append("*PROP_THERMAL\n3, 1.2e-5, 460.0, 50.0, 0.9, 300.0, 0\n")
        items = 2 * n ** 3
    elif feature == "air_blast":
        cards.append(f"*LOAD_AIR_BLAST\n1\nALL, 0, 1.0, -5.0, {L / 2}, {L}, 0, 0\n0, 0, 0.0, 0.0, 0, 0.0\n")
        items = 2 * n * n
    elif feature == "undex":
        cards.append(f"*LOAD_UNDEX\n1\nALL, 0, -5.0, {L / 2}, {L}, Z, 10.0\n"
                     "1.0, 1600.0, 1.67e9, 1019.0, 0.18, 0.185, 1.3, 1.04e8\n0.8, 2.0, 0.0, 0.0, 0.0\n")
        items = 12 * n * n
    elif feature == "split":
        thermal = ", 1"
        cards.append("*PROP_DAMAGE_BRITTLE\n1, 3\n1.0e12\n")
        items = 2 * n ** 3
    elif feature == "cluster":
        for part in (1, 2):
            cards.append(f"*SMS_CLUSTER\nP, {part}, 1.0, 0.0, 0, 0.0\n")
        items = 2 * (n + 1) ** 3
    elif feature == "linear":
        for part in (1, 2):
            cards.append(f"*SMS_LINEAR\n{part}\nP, {part}, 1.0, 2.0, {L / 2:.9g}, {L / 2:.9g}, {(part - 0.5) * L:.9g}\n"
                         "1, 1, 1\n1, 1, 1\n1, 1, 1\n")
        items = 2 * (n + 1) ** 3
    elif feature == "rolling":
        for part in (1, 2):
            cards.append(f"*SMS_ROLLING\n{part}\nP, {part}, 1.0\n")
        items = 2 * (n + 1) ** 3
    elif feature == "freq_cut":
        # Twice the elements' stable step (0.5 m steel hexahedra: about 9.9e-5 s).
        cards.append("*FREQUENCY_CUTOFF\n\"lower block\"\n1\nP, 1, 2.0e-4, 0.0, 0.0, 0.0, 0\n0.0, 0.0\n")
        items = (n + 1) ** 3
    elif feature is not None:
        sys.exit(f"unknown feature {feature}")
    out = ["*UNIT_SYSTEM", "SI", "*TIME", f"{term}, 0.8", "*OUTPUT", "1.0e3, 1.0e-12, 1.0e3, 0", "*NODE"]
    out += [f"{i}, {x:.9g}, {y:.9g}, {z:.9g}" for i, x, y, z in m.nodes + extra_nodes]
    out.append("*ELEMENT_SOLID")
    out += [f"{e}, {p}, " + ", ".join(map(str, ns)) for e, p, ns in m.elems]
    if extra_elems:
        out.append("*ELEMENT_REBAR")
        out += extra_elems
    text = "\n".join(out) + "\n" + STEEL.format(thermal=thermal) + "*PART\n1, 1\n*PART\n2, 1\n"
    text += "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 0.01\n" + "".join(cards) + "*END\n"
    return text, items


# Corner, edge, face and centre positions (0..2 per axis) of the 27 nodes
# of a quadratic hexahedron, in node order.
QHEX = [(0, 0, 0), (2, 0, 0), (2, 2, 0), (0, 2, 0), (0, 0, 2), (2, 0, 2), (2, 2, 2), (0, 2, 2),
        (1, 0, 0), (2, 1, 0), (1, 2, 0), (0, 1, 0), (1, 0, 2), (2, 1, 2), (1, 2, 2), (0, 1, 2),
        (0, 0, 1), (2, 0, 1), (2, 2, 1), (0, 2, 1),
        (0, 1, 1), (2, 1, 1), (1, 0, 1), (1, 2, 1), (1, 1, 0), (1, 1, 2), (1, 1, 1)]


def quad_deck(n, term, split):
    """The two blocks of deck() as (n/2)^3 quadratic hexahedra each."""
    q = max(n // 2, 1)
    g = 2 * q + 1
    nodes, elems, ids = [], [], {}
    for b in (0, 1):
        for k in range(g):
            for j in range(g):
                for i in range(g):
                    ids[(b, i, j, k)] = len(ids) + 1
                    nodes.append((len(ids), i * H / 2, j * H / 2, (k + b * (g - 1)) * H / 2 + b * 1e-3))
    for b in (0, 1):
        for ez in range(q):
            for ey in range(q):
                for ex in range(q):
                    ns = [ids[(b, 2 * ex + a, 2 * ey + c, 2 * ez + d)] for a, c, d in QHEX]
                    elems.append((len(elems) + 1, b + 1, ns))
    out = ["*UNIT_SYSTEM", "SI", "*TIME", f"{term}, 0.8", "*OUTPUT", "1.0e3, 1.0e-12, 1.0e3, 0", "*NODE"]
    out += [f"{i}, {x:.9g}, {y:.9g}, {z:.9g}" for i, x, y, z in nodes]
    out.append("*ELEMENT_QHEX")
    for e, p, ns in elems:
        out.append(f"{e}, {p}")
        out += [", ".join(map(str, ns[r:r + 10])) for r in range(0, 27, 10)]
    text = "\n".join(out) + "\n" + STEEL.format(thermal=", 1" if split else "") + "*PART\n1, 1\n*PART\n2, 1\n"
    text += "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 0.01\n"
    if split:
        text += "*PROP_DAMAGE_BRITTLE\n1, 3\n1.0e12\n"
    return text + "*END\n", 2 * q ** 3


# Grid positions (0..3) of the nodes of a cubic hexahedron, in node order.
CHEX = [(0, 0, 0), (3, 0, 0), (3, 3, 0), (0, 3, 0), (0, 0, 3), (3, 0, 3), (3, 3, 3), (0, 3, 3),
        (1, 0, 0), (2, 0, 0), (3, 1, 0), (3, 2, 0), (2, 3, 0), (1, 3, 0), (0, 2, 0), (0, 1, 0),
        (1, 0, 3), (2, 0, 3), (3, 1, 3), (3, 2, 3), (2, 3, 3), (1, 3, 3), (0, 2, 3), (0, 1, 3),
        (0, 0, 1), (0, 0, 2), (3, 0, 1), (3, 0, 2), (3, 3, 1), (3, 3, 2), (0, 3, 1), (0, 3, 2),
        (0, 1, 1), (0, 1, 2), (0, 2, 2), (0, 2, 1), (3, 1, 1), (3, 2, 1), (3, 2, 2), (3, 1, 2),
        (1, 0, 1), (2, 0, 1), (2, 0, 2), (1, 0, 2), (1, 3, 1), (1, 3, 2), (2, 3, 2), (2, 3, 1),
        (1, 1, 0), (1, 2, 0), (2, 2, 0), (2, 1, 0), (1, 1, 3), (2, 1, 3), (2, 2, 3), (1, 2, 3),
        (1, 1, 1), (2, 1, 1), (2, 2, 1), (1, 2, 1), (1, 1, 2), (2, 1, 2), (2, 2, 2), (1, 2, 2)]


def cubic_deck(n, term, split):
    """The two blocks of deck() as (n/3)^3 cubic hexahedra each."""
    q = max(n // 3, 1)
    g = 3 * q + 1
    nodes, elems, ids = [], [], {}
    for b in (0, 1):
        for k in range(g):
            for j in range(g):
                for i in range(g):
                    ids[(b, i, j, k)] = len(ids) + 1
                    nodes.append((len(ids), i * H / 3, j * H / 3, (k + b * (g - 1)) * H / 3 + b * 1e-3))
    for b in (0, 1):
        for ez in range(q):
            for ey in range(q):
                for ex in range(q):
                    ns = [ids[(b, 3 * ex + a, 3 * ey + c, 3 * ez + d)] for a, c, d in CHEX]
                    elems.append((len(elems) + 1, b + 1, ns))
    out = ["*UNIT_SYSTEM", "SI", "*TIME", f"{term}, 0.8", "*OUTPUT", "1.0e3, 1.0e-12, 1.0e3, 0", "*NODE"]
    out += [f"{i}, {x:.9g}, {y:.9g}, {z:.9g}" for i, x, y, z in nodes]
    out.append("*ELEMENT_CHEX")
    for e, p, ns in elems:
        out.append(f"{e}, {p}")
        out += [", ".join(map(str, ns[r:r + 10])) for r in range(0, 64, 10)]
    text = "\n".join(out) + "\n" + STEEL.format(thermal=", 1" if split else "") + "*PART\n1, 1\n*PART\n2, 1\n"
    text += "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 0.01\n"
    if split:
        text += "*PROP_DAMAGE_BRITTLE\n1, 3\n1.0e12\n"
    return text + "*END\n", 2 * q ** 3


def feature_deck(n, term, feature):
    if feature == "split_cubic":
        return cubic_deck(n, term, True)
    if feature == "split_quad":
        return quad_deck(n, term, True)
    return deck(n, term, feature)


# A feature measured beside another feature's deck instead of the base deck.
WITHOUT = {"rebar_contact": "rebar", "merge_force": "merge", "merge_cohesive": "merge", "merge_bolt": "merge"}


def base_deck(n, term, feature):
    if feature == "split_cubic":
        return cubic_deck(n, term, False)
    if feature == "split_quad":
        return quad_deck(n, term, False)
    return deck(n, term, WITHOUT.get(feature))


FEATURES = ["rebar", "rebar_contact", "glue_line", "glue_surf", "damper", "spr", "spot_weld", "periodic", "bolt", "soft",
            "merge", "merge_force", "merge_cohesive", "merge_bolt", "petrify", "thermal", "air_blast", "undex", "split", "cluster", "linear", "rolling", "freq_cut", "split_quad", "split_cubic"]


def start(args, text, work, name, core):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    with open(path, "w") as f:
        f.write(text)
    cmd = ["taskset", "-c", str(core), args.korvane, "-i", path, "-o", folder]
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), folder


def finish(child, folder, name):
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if child.wait() != 0:
        path = os.path.join(folder, "korvane.err")
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                err += f.read()
        sys.exit(f"{name}: korvane failed\n{err}")
    with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
        info = f.read()
    t = {}
    for label in ("initialization", "output", "total time"):
        m = re.search(r"^ " + label + r"\s+([0-9.]+)", info, re.M)
        t[label] = float(m.group(1)) if m else 0.0
    with open(os.path.join(folder, "dt.out")) as f:
        steps = sum(1 for line in f if line.strip() and not line.startswith("#"))
    shutil.rmtree(folder, ignore_errors=True)
    return (t["total time"] - t["initialization"] - t["output"]) / max(steps, 1), steps


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    p.add_argument("--cores", default="2,3", help="two cores A,B: the pair runs side by side, one on each")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--n", type=int, default=16, help="hexahedra along each edge of each block")
    p.add_argument("--time", type=float, default=0.05, help="end time of the runs (s)")
    p.add_argument("--feature", action="append", default=[], help="only these features (repeatable)")
    p.add_argument("--keep-decks", action="store_true", help="keep the generated decks")
    args = p.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    cores = args.cores.split(",")
    if len(cores) != 2:
        sys.exit("--cores takes two cores, e.g. 2,3")
    work = tempfile.mkdtemp(prefix="korvane_feature_cost_")
    print(f"Two blocks of {args.n}^3 hexahedra, end time {args.time} s, pairs side by side on cores {args.cores},"
          f" {args.rounds} rounds")
    print(f"{'feature':<10} {'items':>6} {'steps':>11} {'without us/step':>16} {'with us/step':>13}"
          f" {'diff us/step':>13} {'us/item-step':>13} {'ratio':>6} {'ratio spread':>14}")
    try:
        for feat in args.feature or FEATURES:
            base, _ = base_deck(args.n, args.time, feat)
            text, items = feature_deck(args.n, args.time, feat)
            # Where the feature shortens the time step (glue, welds), the run
            # without it gets a longer end time so that both run as many steps
            # and stay side by side to the end: a short probe of both gives the
            # ratio of their time steps.
            c0, f0 = start(args, base_deck(args.n, args.time / 20, feat)[0], work, f"{feat}_probe_without", cores[0])
            c1, f1 = start(args, feature_deck(args.n, args.time / 20, feat)[0], work, f"{feat}_probe_with", cores[1])
            s0, s1 = finish(c0, f0, f"{feat} without")[1], finish(c1, f1, f"{feat} with")[1]
            if s1 > s0:
                base, _ = base_deck(args.n, args.time * s1 / s0, feat)
            offs, ons, ratios, steps = [], [], [], 0
            for r in range(args.rounds):
                a, b = (cores[0], cores[1]) if r % 2 == 0 else (cores[1], cores[0])
                c0, f0 = start(args, base, work, f"{feat}_without_{r}", a)
                c1, f1 = start(args, text, work, f"{feat}_with_{r}", b)
                off, steps0 = finish(c0, f0, f"{feat} without")
                on, steps = finish(c1, f1, f"{feat} with")
                steps = f"{steps0}/{steps}"
                offs.append(off)
                ons.append(on)
                ratios.append(on / off)
            off, on = sorted(offs)[len(offs) // 2], sorted(ons)[len(ons) // 2]
            diff = (on - off) * 1e6
            print(f"{feat:<10} {items:>6} {steps:>11} {off * 1e6:>16.1f} {on * 1e6:>13.1f} {diff:>13.1f}"
                  f" {diff / max(items, 1):>13.3f} {sorted(ratios)[len(ratios) // 2]:>6.3f}"
                  f" {min(ratios):>6.3f}..{max(ratios):<6.3f}", flush=True)
    finally:
        if args.keep_decks:
            print(f"decks kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
