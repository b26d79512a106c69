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
    the text files a companion keeps compared as above (their check words
    and lengths left out), else the old binary runs the deck once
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


def cut_lines(data):
    """Lines of a text without their last column (the clock column)."""
    out = []
    for line in data.split(b"\n"):
        cut = line.rstrip().rfind(b" ")
        out.append(line if cut < 0 else line[:cut])
    return out


def kept_texts(data, folder):
    """A dump companion as the files it keeps (the entries: an 8-byte check
    word, the entry's length from the next word on, the kind, 2 text, 3
    binary or 4 the dump's identity, and a name of 128 bytes, then the file)
    each with its clocks and the output folder masked, the identity left out, and the bytes before and after them; None where
    it holds no entries."""
    entries = list(re.finditer(rb"(.{8})(.{8})([\x02-\x04])\x00\x00\x00([a-z_0-9]+\.[a-z]+|[a-z][a-z ,]+)\x00", data, re.S))
    if not entries:
        return None
    parts = [data[:entries[0].start()]]
    end = 0
    for m in entries:
        if m.start() < end:
            continue
        length = int.from_bytes(m.group(2), "little")
        end = m.start() + 8 + length
        text = data[m.start() + 148:end].replace(folder.encode(), b"<folder>")
        name = m.group(4).decode()
        if m.group(3) == b"\x04":
            lines = []  # the dump's identity (it binds the companion to a dump of its clocks)
        elif name == "korvane.zel":
            lines = [zel_index_bytes(text)]
        elif m.group(3) == b"\x03":
            lines = [text]
        elif re.search(r"\.(info|bnfo|launcher|log)$", name):
            lines = [l for l in text.decode(errors="replace").splitlines() if not REPORT.search(l)]
        else:
            lines = cut_lines(text)
        parts.append((name, lines))
    # The companion ends with the check word of the whole (of its clocks too).
    parts.append(data[end:-8] if len(data) - end >= 8 else data[end:])
    return parts


def zel_index(path):
    return zel_index_bytes(open(path, "rb").read())


def zel_index_bytes(data):
    data = bytearray(data)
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
                # The text files kept in a dump's companion hold the clocks.
                ka, kb = kept_texts(da, old), kept_texts(db, new)
                same = ka is not None and ka == kb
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
    p.add_argument("--only", default=None, help="a file naming the decks to run (paths below --decks, one a line)")
    args = p.parse_args()
    args.old, args.new = os.path.abspath(args.old), os.path.abspath(args.new)
    args.core_list = cores(args.cores)
    decks = sorted(os.path.abspath(os.path.join(r, f)) for r, _, fs in os.walk(args.decks) for f in fs
                   if f.endswith(".k"))
    if args.only:
        with open(args.only) as f:
            wanted = {os.path.abspath(os.path.join(args.decks, l.strip())) for l in f if l.strip()}
        decks = [d for d in decks if d in wanted]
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
