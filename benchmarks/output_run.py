#!/usr/bin/env python3
"""Output-time cost of the 30^3 elastic block (27,000 linear hexahedra, 45
steps), old binary beside new, runs interleaved.

The deck writes a result frame every 10 steps and a text series row every
step, store dumps off (dump interval beyond the end time). For each binary
and each path (CPU path pinned to one core, GPU path on 1 and on 8 worker
threads pinned to eight cores) the best of --repeat runs counts:
  - the output timer (frames, series and energy passes on the main thread);
  - the stepping time (total time less the initialization, both from the
    run report);
and beside them the targets: the GPU path on 8 workers steps at least 4 x
faster than the CPU path on one core, and its output timer is at least 4 x
below the old binary's. Every new run's files are compared with the old
binary's run of the same path, and the GPU path's 1-worker run with its
8-worker run (frames, series, the dump of the --dump run; the run report,
the clock column of dt.out, the init file's time stamp and date and the
dump's timer records left out).

    python3 benchmarks/output_run.py --old /tmp/korvane.old --new build/korvane \\
        --core 3 --gpu-cores 4-11 --repeat 3
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deck_run  # noqa: E402

STEPS_PER_FRAME = 10
DT = 1.4335e-6  # the block's step


def block_deck(dump):
    # Frames every ten steps, series every step (interval 0: a thousandth
    # of the end time, below the step); with --dump a store dump at the end.
    output = f"{STEPS_PER_FRAME * DT:.4e}, 0" + ("" if dump else ", 1.0")
    return deck_run.deck(30, 30, 30, deck_run.ELASTIC, 6.45e-5, output, 10.0)


def run(binary, deck_path, folder, cores, threads):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    cmd = ["taskset", "-c", str(cores), binary]
    env = dict(os.environ)
    if threads is not None:
        cmd += ["--gpu", "0"]
        env["KORVANE_GPU_EMULATION"] = f"devices=1;threads={threads}"
    cmd += ["-i", deck_path, "-o", folder]
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{r.stderr.decode(errors='replace')}")
    info = open(os.path.join(folder, "korvane.info"), errors="replace").read()
    t = {}
    for label in ("initialization", "output", "total time"):
        m = re.search(r"^ " + label + r"\s+([0-9.]+)", info, re.M)
        t[label] = float(m.group(1))
    return t["output"], t["total time"] - t["initialization"]


# ------------------------------------------------------------ comparison

def records(b):
    i, out = 0, []
    while i < len(b):
        parts = []
        while True:
            lead, = struct.unpack_from("<i", b, i)
            n = abs(lead)
            parts.append(b[i + 4:i + 4 + n])
            i += 8 + n
            if lead >= 0:
                break
        out.append(b"".join(parts))
    return out


def dump_difference(a, b):
    ra, rb = records(a), records(b)
    if len(ra) != len(rb):
        return "record count"
    # The 50 timer records stand before the 500 table records and the five heaps.
    timers = range(len(ra) - 555, len(ra) - 505)
    bad = [k for k, (x, y) in enumerate(zip(ra, rb)) if x != y and k not in timers]
    return f"records {bad[:8]}" if bad else None


def zel_chunks(b):
    i, out = (20 if b[:4] == b"ZLDB" else 0), []
    while i < len(b):
        n, tag = struct.unpack_from("<ii", b, i)
        out.append((tag, b[i:i + n]))
        i += n
    return out


def init_difference(a, b):
    if a[:16] != b[:16]:
        return "header"
    ca, cb = zel_chunks(a), zel_chunks(b)
    if len(ca) != len(cb):
        return "chunk count"
    # The metadata chunk (1022) holds the date of the run.
    bad = [k for k, (x, y) in enumerate(zip(ca, cb)) if x != y and x[0] != 1022]
    return f"chunks {bad[:8]}" if bad else None


def clock_difference(a, b):
    la, lb = a.split(b"\n"), b.split(b"\n")
    if len(la) != len(lb):
        return "line count"
    for k, (x, y) in enumerate(zip(la, lb)):
        if x != y and x[:-13] != y[:-13]:
            return f"line {k + 1}"
    return None


def differences(first, second):
    """Files of two output folders of the same deck that differ."""
    out = []
    for n in sorted(set(os.listdir(first)) | set(os.listdir(second))):
        if n in ("korvane.info", "gpu.info", "korvane.attn", "korvane.launcher") or n.endswith(".dat"):
            continue  # reports with dates and clocks (.dat packs them)
        pa, pb = os.path.join(first, n), os.path.join(second, n)
        if not (os.path.exists(pa) and os.path.exists(pb)):
            out.append(f"{n}: only in one")
            continue
        a, b = open(pa, "rb").read(), open(pb, "rb").read()
        if a == b:
            continue
        why = "differs"
        if n == "korvane.zel":
            why = init_difference(a, b)
        elif n == "dt.out":
            why = clock_difference(a, b)
        elif n.endswith(".bin"):
            why = dump_difference(a, b)
        if why:
            out.append(f"{n}: {why}")
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--old", required=True, help="the binary before the change")
    p.add_argument("--new", required=True, help="the binary after it")
    p.add_argument("--core", type=int, default=3, help="core of the CPU path runs")
    p.add_argument("--gpu-cores", default="4-11", help="cores of the GPU path runs (eight)")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--keep", action="store_true")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="korvane_output_run_")
    try:
        deck_path = os.path.join(work, "block.k")
        with open(deck_path, "w") as f:
            f.write(block_deck(False))
        paths = [("CPU path, one core", args.core, None), ("GPU path, 1 worker", args.gpu_cores, 1),
                 ("GPU path, 8 workers", args.gpu_cores, 8)]
        best = {}
        for k in range(max(1, args.repeat)):
            for label, cores, threads in paths:
                for name, binary in (("old", args.old), ("new", args.new)):
                    folder = os.path.join(work, f"{name}_{threads}")
                    out, step = run(os.path.abspath(binary), deck_path, folder, cores, threads)
                    o, s = best.get((name, label), (float("inf"), float("inf")))
                    best[(name, label)] = (min(o, out), min(s, step))
                    print(f"  round {k + 1} {name} {label}: output {out:.3f} s, stepping {step:.3f} s", flush=True)
                # Files of the last round: new against old, and the 1-worker GPU run against the 8-worker one.
                if k == args.repeat - 1:
                    bad = differences(os.path.join(work, f"old_{threads}"), os.path.join(work, f"new_{threads}"))
                    print(f"  {label}: new files against old: {'the same' if not bad else ', '.join(bad)}")
            if k == args.repeat - 1:
                for name in ("old", "new"):
                    bad = differences(os.path.join(work, f"{name}_1"), os.path.join(work, f"{name}_8"))
                    print(f"  {name}: GPU path 1 worker against 8 workers: {'the same' if not bad else ', '.join(bad)}")
        print(f"Best of {args.repeat} (seconds)")
        for label, _, _ in paths:
            o0, s0 = best[("old", label)]
            o1, s1 = best[("new", label)]
            print(f"  {label:<22} output {o0:7.3f} -> {o1:7.3f} ({o0 / o1:5.2f} x)   stepping {s0:7.3f} -> {s1:7.3f}")
        cpu = best[("new", paths[0][0])][1]
        gpu8 = best[("new", paths[2][0])][1]
        old8 = best[("old", paths[2][0])][0]
        new8 = best[("new", paths[2][0])][0]
        deck_run.line("stepping: CPU path one core / GPU path 8 workers (new)", cpu / gpu8, "x", ">= 4 x")
        deck_run.line("stepping: CPU path one core / GPU path 8 workers (old)",
                      best[("old", paths[0][0])][1] / best[("old", paths[2][0])][1], "x", "-")
        deck_run.line("output timer, GPU path 8 workers: old / new", old8 / new8, "x", ">= 4 x")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
