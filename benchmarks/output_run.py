#!/usr/bin/env python3
"""Output-time cost of elastic blocks of linear hexahedra, old binary beside
new, runs interleaved, beside a plain write of the same bytes.

Two blocks (--blocks, both by default):
  - 30: the 30^3 block (27,000 hexahedra of 1 cm, 45 steps), a result frame
    every 10 steps and a text series row every step: 6 frames of 21 MB;
  - 50: the 50^3 block (a 0.2 m cube of 4 mm hexahedra, 125,000 elements),
    end time 2e-5 s, a frame every 2e-6 s and a series row every 1e-7 s:
    11 frames of 96.3 MB, 1.06 GB in all.
The timed runs keep the store dumps off (dump interval beyond the end time).

For each block, binary and path (CPU path pinned to one core, GPU path on 1
and on 8 worker threads pinned to eight cores) the best of --repeat rounds
counts: the output timer (frames, series and energy passes on the main
thread) and the whole run (total time less the initialization, from the run
report). The binary that runs first on a path changes from round to round:
on a virtual machine that hands its free memory back to its host, the
second of two short runs in a row may be slower as a whole (fresh pages,
the page cache of its frames among them, cost more), whichever binary it
is. Each round also writes files of the frames' sizes with plain writes
into the same folder from the CPU path's core (beside the final name, then
renamed, as the frames are written; the time from the first open to the last
rename), and once more with fdatasync before each close.

Files: every new run's frames and series are compared with the old binary's
run of the same path, and the GPU path's 1-worker run with its 8-worker run;
one more run of each path and binary with a store dump at the end compares
the dump, its frames and series the same way (the run report, the clock
column of dt.out, the init file's time stamp and date and the dump's timer
records left out).

Targets (50^3 block, new binary, in the same run of this script): the GPU
path's output timer on 8 workers at most half the CPU path's on one core and
at most twice the plain write of the same bytes; the CPU path's output timer
no slower than the old binary's.

    python3 benchmarks/output_run.py --old /tmp/korvane.old --new build/korvane \\
        --core 3 --gpu-cores 4-11 --repeat 3
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deck_run  # noqa: E402

STEPS_PER_FRAME = 10
DT = 1.4335e-6  # the 30^3 block's step


def block30_deck(dump):
    # Frames every ten steps, series every step (interval 0: a thousandth
    # of the end time, below the step); with dump a store dump at the end.
    output = f"{STEPS_PER_FRAME * DT:.4e}, 0" + ("" if dump else ", 1.0")
    return deck_run.deck(30, 30, 30, deck_run.ELASTIC, 6.45e-5, output, 10.0)


def block50_deck(dump):
    # A 0.2 m cube of 4 mm hexahedra moving and spinning as the 30^3 block.
    output = "2e-6, 1e-7" + ("" if dump else ", 1.0")
    return ("*UNIT_SYSTEM\nSI\n*TIME\n2e-5\n"
            f"*OUTPUT\n{output}\n"
            "*COMPONENT_BOX\n1, 1, 50, 50, 50\n0, 0, 0, 0.2, 0.2, 0.2\n"
            f"{deck_run.ELASTIC}"
            "*PART\n1, 1\n"
            "*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.1, 0.1, 0.1, 100.0, 0.0, 0.0\n"
            "*END\n")


BLOCKS = {"30": ("30^3 block", block30_deck), "50": ("50^3 block", block50_deck)}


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


def frame_sizes(folder):
    return [os.path.getsize(os.path.join(folder, n)) for n in sorted(os.listdir(folder))
            if re.fullmatch(r"korvane_\d+\.zel", n)]


def plain_write(folder, sizes, core, sync):
    """Seconds to write files of the given sizes one after the other, each
    beside its name and renamed, with 8 MiB writes, pinned to `core`."""
    chunk = os.urandom(1 << 20) * 8
    pinned = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {core})
    names = [os.path.join(folder, f"plain_write_{k}.bin") for k in range(len(sizes))]
    try:
        start = time.monotonic()
        for name, size in zip(names, sizes):
            fd = os.open(name + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            left = size
            while left > 0:
                left -= os.write(fd, memoryview(chunk)[:min(left, len(chunk))])
            if sync:
                os.fdatasync(fd)
            os.close(fd)
            os.rename(name + ".tmp", name)
        seconds = time.monotonic() - start
    finally:
        os.sched_setaffinity(0, pinned)
        for name in names:
            for n in (name, name + ".tmp"):
                if os.path.exists(n):
                    os.remove(n)
    return seconds


# ------------------------------------------------------------ comparison

def dump_digest(path):
    """Digest of a store dump's records (sequential records, a record split
    into parts of negative length words), its timer records left out; read
    in pieces (a dump of the 50^3 block is about 1.1 GB)."""
    def record_spans(f):
        # (offset, length) of each part, grouped by record.
        size = os.fstat(f.fileno()).st_size
        at, spans = 0, []
        while at < size:
            parts = []
            while True:
                f.seek(at)
                lead, = struct.unpack("<i", f.read(4))
                n = abs(lead)
                parts.append((at + 4, n))
                at += 8 + n
                if lead >= 0:
                    break
            spans.append(parts)
        return spans

    h = hashlib.sha256()
    with open(path, "rb") as f:
        spans = record_spans(f)
        # The 50 timer records stand before the 500 table records and the five heaps.
        timers = range(len(spans) - 555, len(spans) - 505)
        for k, parts in enumerate(spans):
            if k in timers:
                continue
            h.update(struct.pack("<q", sum(n for _, n in parts)))
            for at, n in parts:
                f.seek(at)
                while n > 0:
                    piece = f.read(min(n, 1 << 24))
                    h.update(piece)
                    n -= len(piece)
    return h.hexdigest()


def zel_chunks(b):
    i, out = (20 if b[:4] == b"ZLDB" else 0), []
    while i < len(b):
        n, tag = struct.unpack_from("<ii", b, i)
        out.append((tag, b[i:i + n]))
        i += n
    return out


def normalized(name, path):
    """The bytes of a result file that must not change: all of them, but for
    the date chunk of the init file, the clock column of dt.out and the timer
    records of a dump."""
    if name.endswith(".bin"):
        return dump_digest(path).encode()
    b = open(path, "rb").read()
    if name == "korvane.zel":
        return b[:16] + b"".join(c for tag, c in zel_chunks(b) if tag != 1022)
    if name == "dt.out":
        return b"\n".join(line[:-13] for line in b.split(b"\n"))
    return b


def fingerprint(folder):
    """Digest of every result file of an output folder (the reports with
    dates and clocks left out: .dat packs them)."""
    out = {}
    for n in sorted(os.listdir(folder)):
        if n in ("korvane.info", "gpu.info", "korvane.attn", "korvane.launcher") or n.endswith(".dat"):
            continue
        out[n] = hashlib.sha256(normalized(n, os.path.join(folder, n))).hexdigest()
    return out


def differences(first, second):
    """Files of two fingerprinted folders of the same deck that differ."""
    return [f"{n}: {'only in one' if n not in first or n not in second else 'differs'}"
            for n in sorted(set(first) | set(second)) if first.get(n) != second.get(n)]


def counted(prints):
    frames = sum(1 for n in prints if re.fullmatch(r"korvane_\d+\.zel", n))
    series = sum(1 for n in prints if n.endswith(".out"))
    dumps = sum(1 for n in prints if n.endswith(".bin"))
    return f"{frames} frames, {series} series, {dumps} dumps"


def compare(label, prints):
    """Prints the comparisons of one block's last runs: new against old per
    path, and the GPU path's 1 worker against 8 workers per binary."""
    ok = True
    for path, threads in (("CPU path", None), ("GPU path, 1 worker", 1), ("GPU path, 8 workers", 8)):
        bad = differences(prints[("old", threads)], prints[("new", threads)])
        ok &= not bad
        print(f"  {label}, {path}: new files against old ({counted(prints[('new', threads)])}):"
              f" {'the same' if not bad else ', '.join(bad)}")
    for name in ("old", "new"):
        bad = differences(prints[(name, 1)], prints[(name, 8)])
        ok &= not bad
        print(f"  {label}, {name}: GPU path 1 worker against 8 workers: {'the same' if not bad else ', '.join(bad)}")
    return ok


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--old", required=True, help="the binary before the change")
    p.add_argument("--new", required=True, help="the binary after it")
    p.add_argument("--core", type=int, default=3, help="core of the CPU path runs and the plain writes")
    p.add_argument("--gpu-cores", default="4-11", help="cores of the GPU path runs (eight)")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--blocks", default="30,50", help="blocks to run: 30, 50 or both")
    p.add_argument("--no-dump-check", action="store_true", help="leave out the runs with a store dump")
    p.add_argument("--work", default=None, help="folder for the runs (a new temporary one by default)")
    p.add_argument("--keep", action="store_true")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="korvane_output_run_", dir=args.work)
    binaries = (("old", os.path.abspath(args.old)), ("new", os.path.abspath(args.new)))
    paths = [("CPU path, one core", args.core, None), ("GPU path, 1 worker", args.gpu_cores, 1),
             ("GPU path, 8 workers", args.gpu_cores, 8)]
    same = True
    try:
        with open("/proc/loadavg") as f:
            print(f"load average at the start: {' '.join(f.read().split()[:3])}")
        for block in args.blocks.split(","):
            label, make_deck = BLOCKS[block]
            deck_path = os.path.join(work, f"block{block}.k")
            with open(deck_path, "w") as f:
                f.write(make_deck(False))
            print(f"{label}")
            best, plain, synced, prints = {}, [], [], {}
            folder = os.path.join(work, "run")
            for k in range(max(1, args.repeat)):
                for path, cores, threads in paths:
                    for name, binary in (binaries if k % 2 == 0 else binaries[::-1]):
                        out, whole = run(binary, deck_path, folder, cores, threads)
                        o, s = best.get((name, path), (float("inf"), float("inf")))
                        best[(name, path)] = (min(o, out), min(s, whole))
                        print(f"  round {k + 1} {name} {path}: output {out:.3f} s, run {whole:.3f} s", flush=True)
                        if k == args.repeat - 1:
                            prints[(name, threads)] = fingerprint(folder)
                        sizes = frame_sizes(folder)
                # The plain writes into the folder of the last run, its files removed.
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                plain.append(plain_write(folder, sizes, args.core, False))
                synced.append(plain_write(folder, sizes, args.core, True))
                print(f"  round {k + 1} plain write of {len(sizes)} files, {sum(sizes) / 1e6:.1f} MB:"
                      f" {plain[-1]:.3f} s ({synced[-1]:.3f} s with fdatasync)", flush=True)
            same &= compare(label, prints)
            if not args.no_dump_check:
                with open(deck_path, "w") as f:
                    f.write(make_deck(True))
                dumped = {}
                for path, cores, threads in paths:
                    for name, binary in binaries:
                        run(binary, deck_path, folder, cores, threads)
                        dumped[(name, threads)] = fingerprint(folder)
                same &= compare(label + " with a dump", dumped)
            shutil.rmtree(folder, ignore_errors=True)
            print(f"{label}: best of {args.repeat} (seconds)")
            for path, _, _ in paths:
                o0, s0 = best[("old", path)]
                o1, s1 = best[("new", path)]
                print(f"  {path:<22} output {o0:7.3f} -> {o1:7.3f} ({o0 / o1:5.2f} x)   run {s0:7.3f} -> {s1:7.3f}")
            write, write_sync = min(plain), min(synced)
            print(f"  {'plain write':<22} {write:7.3f} ({write_sync:.3f} with fdatasync), {sum(sizes) / 1e6:.1f} MB")
            cpu, gpu8 = best[("new", paths[0][0])][0], best[("new", paths[2][0])][0]
            target = block == "50"
            deck_run.line(f"{label}: output, GPU path 8 workers / CPU path one core", gpu8 / cpu, "",
                          "<= 0.5" if target else "-")
            deck_run.line(f"{label}: output, GPU path 8 workers / plain write", gpu8 / write, "",
                          "<= 2" if target else "-")
            deck_run.line(f"{label}: output, CPU path one core: new / old", cpu / best[("old", paths[0][0])][0], "",
                          "<= 1" if target else "-")
            deck_run.line(f"{label}: output, GPU path 8 workers: old / new", best[("old", paths[2][0])][0] / gpu8, "",
                          "-")
        with open("/proc/loadavg") as f:
            print(f"load average at the end: {' '.join(f.read().split()[:3])}")
        print("files: " + ("the same bits in every comparison" if same else "DIFFERENCES (see above)"))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
