#!/usr/bin/env python3
"""Store dump, result archive and continued run of a block of about 1e5
linear hexahedra (47^3 = 103,823 by default); with --contact the block
strikes a plate of n x n x 2 hexahedra at 10 m/s (default contact) and the
dump is written while the two are pressed together, so that it holds the
contact's state.

Prints:
  - the dump cost: wall time of the run with one dump halfway less the same
    run without a dump (the dump writes the store and packs the archive);
  - the continue time: wall time of the run continued from that dump to the
    same end time, beside the second half of the uninterrupted run;
  - whether the continued run's last result frame (and with --contact its
    contact.out and energy.out) equals the uninterrupted run's, byte for byte;
  - the sizes of the dump, of its archive and of the result database
    (korvane*.zel) of the uninterrupted run.

    python3 benchmarks/restart_run.py --korvane build/korvane [--n 47] [--core 3] [--contact] [--gpu]

--gpu runs every run on the GPU path (`--gpu 0`; one emulated worker unless
KORVANE_GPU_EMULATION says otherwise): with --contact the dump then holds the
GPU contact's search state.
"""
import argparse
import filecmp
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time


def deck(n, dump, contact):
    term = 2.0e-5
    text = (
        "*UNIT_SYSTEM\nSI\n"
        f"*TIME\n{term}\n"
        f"*OUTPUT\n{term / 4}, {term / 20}, {dump}, 0\n"
        f"*COMPONENT_BOX\n1, 1, {n}, {n}, {n}\n"
        f"0, 0, 0, {0.01 * n}, {0.01 * n}, {0.01 * n}\n"
        "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
        "*PART\n1, 1\n"
    )
    if not contact:
        return text + (
            "*INITIAL_VELOCITY\n"
            "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n"
            f"{0.005 * n}, {0.005 * n}, {0.005 * n}, 100.0, 0.0, 0.0\n"
            "*END\n"
        )
    return text + (
        f"*COMPONENT_BOX\n2, 2, {n}, {n}, 2\n"
        f"0, 0, {-0.02 - 1e-6}, {0.01 * n}, {0.01 * n}, -1e-6\n"
        "*PART\n2, 1\n"
        "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n"
        "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
        "0, 0, 0, 0.0, 0, 0, 0.0, 0\n"
        "*END\n"
    )


def timed(cmd, cwd, core, gpu=False):
    env = dict(os.environ)
    if gpu:
        cmd = cmd + ["--gpu", "0"]
        env.setdefault("KORVANE_GPU_EMULATION", "threads=1")
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    t0 = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    t = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"run failed ({r.returncode}) in {cwd}:\n{r.stdout[-2000:]}")
    return t


def mb(path_or_paths):
    paths = path_or_paths if isinstance(path_or_paths, list) else [path_or_paths]
    return sum(os.path.getsize(p) for p in paths) / 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--korvane", required=True)
    ap.add_argument("--n", type=int, default=47, help="elements per edge")
    ap.add_argument("--core", type=int, default=None, help="pin the runs to this core")
    ap.add_argument("--contact", action="store_true", help="the block strikes a plate (dump during contact)")
    ap.add_argument("--gpu", action="store_true", help="the GPU path (one emulated worker by default)")
    args = ap.parse_args()
    korvane = os.path.abspath(args.korvane)
    work = tempfile.mkdtemp(prefix="korvane_restart_bench_")
    try:
        folders = {k: os.path.join(work, k) for k in ("plain", "full", "cont")}
        for f in folders.values():
            os.makedirs(f)
        for name, dump in (("plain", 1.0), ("full", 1.0e-5)):
            with open(os.path.join(work, name + ".k"), "w") as f:
                f.write(deck(args.n, dump, args.contact))
        with open(os.path.join(work, "cont.k"), "w") as f:
            f.write("*TIME\n2.0e-5\n*END\n")
        t_plain = timed([korvane, "-i", "../plain.k", "-o", "."], folders["plain"], args.core, args.gpu)
        t_full = timed([korvane, "-i", "../full.k", "-o", "."], folders["full"], args.core, args.gpu)
        dump = os.path.join(folders["full"], "korvane_database01.bin")
        archive = os.path.join(folders["full"], "korvane_database01.dat")
        for f in (dump, archive):
            shutil.copy(f, folders["cont"])
        t_cont = timed([korvane, "-i", "../cont.k", "-d", "korvane_database01.bin", "-o", "."], folders["cont"],
                       args.core, args.gpu)
        zel = sorted(glob.glob(os.path.join(folders["full"], "korvane*.zel")))
        last = os.path.basename(zel[-1])
        same = filecmp.cmp(zel[-1], os.path.join(folders["cont"], last), shallow=False)
        series = ["contact.out", "energy.out"] if args.contact else []
        for name in series:
            same = same and filecmp.cmp(os.path.join(folders["full"], name), os.path.join(folders["cont"], name),
                                        shallow=False)
        print(f"elements                    {args.n ** 3 + (2 * args.n ** 2 if args.contact else 0)}")
        print(f"run without dump            {t_plain:8.2f} s")
        print(f"run with one dump           {t_full:8.2f} s")
        print(f"dump and archive            {t_full - t_plain:8.2f} s (difference)")
        print(f"continued run (second half) {t_cont:8.2f} s (uninterrupted half about {t_plain / 2:.2f} s)")
        what = f"last frame {last}" + (", contact.out, energy.out" if series else "")
        print(f"{what} equal     {'yes' if same else 'NO'}")
        print(f"dump                        {mb(dump):8.1f} MB")
        print(f"archive                     {mb(archive):8.1f} MB")
        print(f"result database             {mb(zel):8.1f} MB in {len(zel)} files")
        print(f"archive / result database   {mb(archive) / mb(zel):8.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
