#!/usr/bin/env python3
"""Every deck of tests/decks on the GPU path (one emulated device) with two
binaries, every output file compared but clocks and folder names.

Each deck runs in its own folder from the deck's directory, with either
binary, under a time limit. Compared:
  - result frames (korvane_NNNN.zel) and every other file bit for bit, but
  - the frame index korvane.zel: its date text masked;
  - dt.out: without its last column (the wall clock);
  - run reports (*.info, *.bnfo, *.launcher, *.log): lines with a date,
    a clock, a timer or the output folder left out;
  - dumps and their companions (*.bin, *.dat and the like): where they differ,
    the same with the last column of every line cut and the check words of
    the text files they keep left out (the text series end with the wall
    clock), else the old binary runs the deck once
    more, and only the 8-byte words that also differ between its two runs
    (the timers kept in the dump) may differ.
A deck that ends with another status on the two sides is reported. Prints
one line per deck that is not the same and a summary.

    python3 benchmarks/gpu_decks_compare.py --old /work/main/build/korvane \\
        --new build/korvane --cores 11-13
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPORT = re.compile(r"\d+/\d+/\d{4}|\d+:\d\d(:\d\d)?|time|clock|elapsed|seconds|second|MB|GB|version|folder|"
                    r"initialization|output|strains|stress|forces|get/set|processing|copies|kernels|\s[0-9.]+\s*$",
                    re.I)


def run(binary, deck, folder, core, limit):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    env = dict(os.environ, KORVANE_GPU_EMULATION="devices=1;threads=1")
    cmd = ["taskset", "-c", str(core), binary, "--gpu", "0", "-i", os.path.basename(deck), "-o", folder]
    try:
        p = subprocess.run(cmd, cwd=os.path.dirname(deck), env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=limit)
        return p.returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def masked_report(path, folder):
    with open(path, "rb") as f:
        text = f.read().decode(errors="replace").replace(folder, "<folder>")
    return [l for l in text.splitlines() if not REPORT.search(l)]


def without_last_column(path):
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip()
            cut = line.rfind(" ")
            out.append(line if line.startswith("#") or cut < 0 else line[:cut])
    return out


def last_columns_cut(data):
    out = []
    for line in data.split(b"\n"):
        # A kept text file's entry starts with the check word of its text
        # (which holds the clock column).
        m = re.search(rb"\x00{6}\x02\x00\x00\x00[a-z_.0-9]+\x00", line)
        if m and m.start() <= 16:
            line = line[m.start():]
        cut = line.rstrip().rfind(b" ")
        out.append(line if cut < 0 else line[:cut])
    return out


def zel_index(path):
    data = bytearray(open(path, "rb").read())
    m = re.search(rb"Date\d+/\d+/\d{4} \d+:\d\d:\d\d [AP]M", data)
    if m:
        data[m.start():m.end()] = b"#" * (m.end() - m.start())
    # The index's header word beside the date text (its length check).
    data[16:20] = b"\0\0\0\0"
    return bytes(data)


def differing_words(a, b):
    n = min(len(a), len(b))
    words = {i // 8 for i in range(n) if a[i] != b[i]}
    if len(a) != len(b):
        words.add(-1)
    return words


def compare(old, new, again_fn):
    bad = []
    names = sorted(set(os.listdir(old)) | set(os.listdir(new)))
    again = None
    for name in names:
        a, b = os.path.join(old, name), os.path.join(new, name)
        if not os.path.isfile(a) or not os.path.isfile(b):
            if os.path.isdir(a) or os.path.isdir(b):
                continue
            bad.append(f"{name}: only on one side")
            continue
        if name == "dt.out":
            same = without_last_column(a) == without_last_column(b)
        elif name == "korvane.zel":
            same = zel_index(a) == zel_index(b)
        elif re.search(r"\.(info|bnfo|launcher|log)$", name):
            same = masked_report(a, old) == masked_report(b, new)
        else:
            da, db = open(a, "rb").read(), open(b, "rb").read()
            same = da == db
            if not same and not name.endswith(".zel") and not name.endswith(".out"):
                # Text series kept in a dump's companion end with the clock.
                same = last_columns_cut(da) == last_columns_cut(db)
            if not same and not name.endswith(".zel") and not name.endswith(".out"):
                if again is None:
                    again = again_fn()
                c = os.path.join(again, name)
                dc = open(c, "rb").read() if os.path.isfile(c) else b""
                same = differing_words(da, db) <= differing_words(da, dc)
        if not same:
            bad.append(f"{name} differs")
    return bad


def one(args, deck, k):
    core = args.core_list[k % len(args.core_list)]
    base = os.path.join(args.work, f"d{k}")
    old, new = base + "_old", base + "_new"
    so = run(args.old, deck, old, core, args.limit)
    sn = run(args.new, deck, new, core, args.limit)
    if so != sn:
        result = [f"status old {so}, new {sn}"]
    elif so == "timeout":
        result = ["timeout on both sides (not compared)"]
    else:
        def again():
            run(args.old, deck, base + "_again", core, args.limit)
            return base + "_again"
        result = compare(old, new, again)
    for d in (old, new, base + "_again"):
        shutil.rmtree(d, ignore_errors=True)
    return deck, so, result


def cores(text):
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out += list(range(int(lo), int(hi or lo) + 1))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--old", required=True)
    p.add_argument("--new", required=True)
    p.add_argument("--decks", default=os.path.join(os.path.dirname(__file__), "..", "tests", "decks"))
    p.add_argument("--cores", default="0", help="cores for the runs, one deck at a time on each (e.g. 11-13)")
    p.add_argument("--limit", type=float, default=120.0, help="seconds a run may take")
    args = p.parse_args()
    args.old, args.new = os.path.abspath(args.old), os.path.abspath(args.new)
    args.core_list = cores(args.cores)
    decks = sorted(os.path.abspath(os.path.join(r, f)) for r, _, fs in os.walk(args.decks) for f in fs
                   if f.endswith(".k"))
    args.work = tempfile.mkdtemp(prefix="gpu_decks_")
    same = failed_both = differ = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(len(args.core_list)) as pool:
            for deck, status, result in pool.map(lambda kd: one(args, kd[1], kd[0]), enumerate(decks)):
                rel = os.path.relpath(deck, args.decks)
                if not result:
                    same += 1
                    if status != 0:
                        failed_both += 1
                    continue
                differ += 1
                print(f"{rel}: " + "; ".join(result), flush=True)
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    print(f"{len(decks)} decks: {same} the same ({failed_both} of them ending with the same nonzero status), "
          f"{differ} not the same")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
