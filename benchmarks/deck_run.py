#!/usr/bin/env python3
"""Scripted deck runs of the korvane binary on blocks of linear hexahedra.

Prints, each beside its target:
  - element passes per element-step (strains and rotations, stress update,
    internal forces from the run report's timers) for the elastic material and
    for Johnson-Cook;
  - result frame write speed beside a plain sequential write of the same files
    into the same folder (each frame after the first timed alone by its state
    file's birth and modification times; store dumps off, dirty pages written
    back before each timed part, fastest of --frame-repeat rounds);
  - set-up (the report's initialization time) per element, peak resident
    memory per element and the memory the binary estimates for the model
    (read from its refusal in a model check under a small address space)
    for blocks of 1e4 and 1e5 elements (with --large also 1e6 and 2e6
    hexahedra and a plate of 1e6 quadrilateral shells written out as cards:
    some 8 GB and a minute each), each run under an address-space limit
    (--memory-limit, 10 GiB; the 2e6 block in 8 GiB), with the store dumps
    switched off by a dump interval beyond the end time; with --old-korvane
    an earlier binary's figures beside them; with --setup-cores the set-up
    also on several cores (the store's page supply and the set-up's loops
    over all edges, faces and elements use them); with --written-out also
    the blocks written out as node and element cards;
  - with --only-size only the set-up and memory runs of the blocks it names
    (e.g. --only-size 100x100x100 for the 1e6 block; with --cpu-only on the
    CPU path alone), so that old and new binaries can be alternated by hand;
  - with --limit-sweep only: blocks of 3e5 to 4e6 hexahedra under a 6 GiB
    address-space limit on both paths and in the model checks m=1 and m=4,
    each of which must run or stop at its command's line with the sizes;
  - the time of the 30^3 elastic block deck from start to end;
  - the same element passes of the 30^3 elastic block and of the 20^3
    Johnson-Cook block on the GPU path (emulated device, 1 and 8 worker
    threads) beside the CPU path on one core, with the host back end's
    targets (1 worker within 1.5 x the CPU path, 8 workers at least 4 x
    faster than it), and the engine's own element-module times (kernels and
    device copies, from gpu.info) beside them; the nodal phase (acceleration,
    time step calculation, time integration and geometry functions timers)
    of the same runs, the GPU path's on 1 worker at most the CPU path's.

Run pinned to one core for steady figures, e.g.
    python3 benchmarks/deck_run.py --korvane build/korvane --core 3
and the GPU path alone (with its CPU path runs on --core) on eight pinned
cores, e.g.
    python3 benchmarks/deck_run.py --only-gpu --core 8 --gpu-cores 0-7 --repeat 3
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ELASTIC = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
JC = "*MAT_JC\n1, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n"
METAL = ("*MAT_METAL\n1, 8960, 117e9, 0.355\n3, 0, 0, 0, 0, 0, 0, 0\n"
         "*CURVE\n3\n0, 65e6\n0.1, 100e6\n1, 300e6\n")


def deck(nx, ny, nz, material, term, output, speed, rate=100.0):
    return (
        "*UNIT_SYSTEM\nSI\n"
        f"*TIME\n{term}\n"
        f"*OUTPUT\n{output}\n"
        f"*COMPONENT_BOX\n1, 1, {nx}, {ny}, {nz}\n"
        f"0, 0, 0, {0.01 * nx}, {0.01 * ny}, {0.01 * nz}\n"
        f"{material}"
        "*PART\n1, 1\n"
        "*INITIAL_VELOCITY\n"
        f"P, 1, {speed}, {-0.4 * speed}, {0.2 * speed}, 0.0, 0.0, 100\n"
        f"{0.005 * nx}, {0.005 * ny}, {0.005 * nz}, {rate}, 0.0, 0.0\n"
        "*END\n"
    )


def written_deck(nx, ny, nz, material, term, output, speed, rate=100.0):
    """The block of deck() written out in full: *NODE and *ELEMENT_SOLID cards
    instead of the component command."""
    h = 0.01

    def nid(i, j, k):
        return 1 + i + (nx + 1) * (j + (ny + 1) * k)

    out = ["*UNIT_SYSTEM", "SI", "*TIME", f"{term}", "*OUTPUT", f"{output}", "*NODE"]
    for k in range(nz + 1):
        for j in range(ny + 1):
            for i in range(nx + 1):
                out.append(f"{nid(i, j, k)}, {i * h:.6g}, {j * h:.6g}, {k * h:.6g}")
    out.append("*ELEMENT_SOLID")
    e = 0
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                e += 1
                n = [nid(i, j, k), nid(i + 1, j, k), nid(i + 1, j + 1, k), nid(i, j + 1, k),
                     nid(i, j, k + 1), nid(i + 1, j, k + 1), nid(i + 1, j + 1, k + 1), nid(i, j + 1, k + 1)]
                out.append(f"{e}, 1, " + ", ".join(map(str, n)))
    text = "\n".join(out) + "\n" + material + "*PART\n1, 1\n*INITIAL_VELOCITY\n"
    text += f"P, 1, {speed}, {-0.4 * speed}, {0.2 * speed}, 0.0, 0.0, 100\n"
    text += f"{0.005 * nx}, {0.005 * ny}, {0.005 * nz}, {rate}, 0.0, 0.0\n*END\n"
    return text


def run(args, text, work, name, gpu_threads=None):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    with open(path, "w") as f:
        f.write(text)
    cmd = [args.korvane, "-i", path, "-o", folder]
    env = dict(os.environ)
    if gpu_threads is not None:
        cmd = [args.korvane, "--gpu", "0", "-i", path, "-o", folder]
        env["KORVANE_GPU_EMULATION"] = f"devices=1;threads={gpu_threads}"
    cores = args.gpu_cores if gpu_threads is not None and args.gpu_cores else args.core
    if cores is not None:
        cmd = ["taskset", "-c", str(cores)] + cmd
    start = time.monotonic()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{name}: korvane failed\n{err}")
    with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
        info = f.read()
    timers = {}
    for label in ("initialization", "output", "strains and rotations", "stress update", "internal forces", "total time",
                  *NODAL):
        m = re.search(r"^ " + label + r"\s+([0-9.]+)", info, re.M)
        timers[label] = float(m.group(1)) if m else float("nan")
    # The element modules' own times (gpu.info): kernels and device copies.
    module = {}
    if os.path.exists(os.path.join(folder, "gpu.info")):
        with open(os.path.join(folder, "gpu.info"), errors="replace") as f:
            for m in re.finditer(r"^\s+lhex (strains|stress|forces)\s+([0-9.]+)", f.read(), re.M):
                module[m.group(1)] = float(m.group(2))
    m = re.search(r"^  CPU: ([0-9]+) MB", info, re.M)
    store_mb = float(m.group(1)) if m else float("nan")
    with open(os.path.join(folder, "dt.out")) as f:
        steps = sum(1 for line in f if line.strip() and not line.startswith("#"))
    frames = [os.path.join(folder, n) for n in os.listdir(folder) if re.fullmatch(r"korvane(_\d+)?\.zel", n)]
    frame_bytes = sum(os.path.getsize(p) for p in frames)
    return {"timers": timers, "module": module, "steps": steps, "peak": usage.ru_maxrss * 1024, "wall": wall,
            "faults": usage.ru_minflt + usage.ru_majflt, "user": usage.ru_utime, "sys": usage.ru_stime,
            "store_mb": store_mb,
            "frame_bytes": frame_bytes, "folder": folder}


def plain_write(folder, sizes, core):
    """Seconds to write each of files of the given sizes, one after the other
    (8 MiB writes, from opening to closing the file), pinned to the runs' core."""
    chunk = os.urandom(1 << 20) * 8
    pinned = os.sched_getaffinity(0)
    if core is not None:
        os.sched_setaffinity(0, {core})
    seconds = []
    try:
        for k, size in enumerate(sizes):
            start = time.monotonic()
            with open(os.path.join(folder, f"plain_write_{k}.bin"), "wb", buffering=0) as f:
                left = size
                while left > 0:
                    n = min(left, len(chunk))
                    f.write(chunk[:n] if n < len(chunk) else chunk)
                    left -= n
            seconds.append(time.monotonic() - start)
    finally:
        os.sched_setaffinity(0, pinned)
    for k in range(len(sizes)):
        os.remove(os.path.join(folder, f"plain_write_{k}.bin"))
    return seconds


def file_write_times(paths):
    """Seconds from creating each file to its last write (birth and
    modification times), or None where the file system keeps no birth time."""
    out = subprocess.run(["stat", "--format=%.9W %.9Y"] + paths, capture_output=True, text=True, check=True).stdout
    times = []
    for text in out.split("\n")[:len(paths)]:
        born, written = (float(v) for v in text.split())
        if born <= 0:
            return None
        times.append(written - born)
    return times


def line(label, value, unit, target):
    print(f"  {label:<52} {value:10.3f} {unit:<8} target {target}")


def element_figures(r, ne, label, target):
    t = r["timers"]
    per = 1e6 / (ne * r["steps"])
    passes = (t["strains and rotations"] + t["stress update"] + t["internal forces"]) * per
    line(f"{label}: element passes per element-step", passes, "us", f"<= {target} us" if target else "-")
    line(f"{label}:   of it strains and rotations", t["strains and rotations"] * per, "us", "-")
    line(f"{label}:   of it stress update", t["stress update"] * per, "us", "-")
    line(f"{label}:   of it internal forces", t["internal forces"] * per, "us", "-")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(os.path.dirname(__file__), "..", "build", "korvane"))
    p.add_argument("--core", type=int, default=None, help="pin the runs to this core (taskset)")
    p.add_argument("--large", action="store_true",
                   help="also the set-up and memory runs of 1e6 and 2e6 hexahedra and 1e6 quadrilateral shells")
    p.add_argument("--old-korvane", default=None,
                   help="an earlier binary: its set-up and memory runs (and the sweep) side by side with the new ones")
    p.add_argument("--memory-limit", type=float, default=10.0,
                   help="address-space limit of the set-up and memory runs in GiB (the 2e6 block: at most 8)")
    p.add_argument("--limit-sweep", action="store_true",
                   help="only the blocks of 3e5 to 4e6 hexahedra under an address-space limit, both paths, m=1, m=4")
    p.add_argument("--sweep-limit", type=float, default=6.0, help="address-space limit of the sweep in GiB")
    p.add_argument("--keep", action="store_true", help="keep the output folders")
    p.add_argument("--only-setup", action="store_true", help="only the set-up and memory runs")
    p.add_argument("--only-gpu", action="store_true", help="only the GPU path runs of the 30^3 block")
    p.add_argument("--only-frames", action="store_true", help="only the result frame write measurement")
    p.add_argument("--gpu-cores", default=None, help="cores of the GPU path runs (taskset list, e.g. 0-7)")
    p.add_argument("--repeat", type=int, default=1, help="GPU path runs per worker count (the fastest counts)")
    p.add_argument("--frame-repeat", type=int, default=3,
                   help="rounds of the frame write measurement (the fastest of each side counts)")
    p.add_argument("--setup-cores", default=None,
                   help="also run the set-up blocks on these cores (taskset list, e.g. 4-7): the store "
                        "makes large growths resident and the set-up runs its loops over all edges, faces "
                        "and elements on several threads when cores are at hand")
    p.add_argument("--written-out", action="store_true",
                   help="also the set-up blocks written out as node and element cards: set-up and whole run per element")
    p.add_argument("--setup-size", action="append", default=[], metavar="NXxNYxNZ",
                   help="a further block for the set-up and memory runs, e.g. 60x50x100")
    p.add_argument("--only-size", action="append", default=[], metavar="NXxNYxNZ",
                   help="the set-up and memory runs of this block alone (repeatable; in place of the blocks and "
                        "plates above, --large left out), e.g. 100x100x100 for the 1e6 block")
    p.add_argument("--cpu-only", action="store_true", help="the set-up and memory runs on the CPU path alone")
    args = p.parse_args()
    args.korvane = os.path.abspath(args.korvane)
    work = tempfile.mkdtemp(prefix="korvane_deck_run_")
    try:
        if args.only_gpu:
            gpu_path(args, work, None)
            gpu_path(args, work, None, "Johnson-Cook 20^3", deck(20, 20, 20, JC, 1.0e-4, 1.0, 10.0, 3000.0), 8000)
            return
        if args.limit_sweep:
            limit_sweep(args, work)
            return
        if args.only_frames:
            print("Result frames of the elastic block 30^3 (27,000 linear hexahedra, 10 frames after the first)")
            frame_write(args, work)
            return
        if not args.only_setup:
            element_and_output(args, work)
        setup_and_memory(args, work)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def element_and_output(args, work):
    if True:
        print("Elastic block 30^3 (27,000 linear hexahedra, 45 steps, 10 frames after the first)")
        r = run(args, deck(30, 30, 30, ELASTIC, 6.45e-5, 6.45e-6, 10.0), work, "block30")
        element_figures(r, 27000, "elastic", 0.9)
        frame_write(args, work)
        line("30^3 block deck from start to end (wall)", r["wall"], "s", "- (before: 6.9 s)")
        line("steps", r["steps"], "", "45")
        gpu_path(args, work, r)

        print("Johnson-Cook block 20^3 (8,000 linear hexahedra stretched at 3000/s into plastic flow)")
        r = run(args, deck(20, 20, 20, JC, 1.0e-4, 1.0, 10.0, 3000.0), work, "jc20")
        element_figures(r, 8000, "Johnson-Cook", 1.2)
        gpu_path(args, work, r, "Johnson-Cook 20^3", deck(20, 20, 20, JC, 1.0e-4, 1.0, 10.0, 3000.0), 8000)

        print("Metal block 20^3 with a hardening curve (8,000 linear hexahedra, the same motion)")
        r = run(args, deck(20, 20, 20, METAL, 1.0e-4, 1.0, 10.0, 3000.0), work, "metal20")
        element_figures(r, 8000, "metal", None)



def frame_write(args, work):
    """Result frames after the first beside a plain write of the same files.

    Each state file is written from its creation to its last write in one go
    (renamed into place after closing), so its birth and modification times
    time that frame alone. The plain write writes files of the same sizes into
    the same folder from the same core and is timed from opening to closing
    each file. The store dumps are off (dump interval beyond the end time) and
    dirty pages are written back (sync) before the run and before the plain
    write, so both start from the same page cache state. Of --frame-repeat
    rounds the fastest counts (whole rounds, and the median file of all).
    """
    rounds, plains, frame_files, plain_files, size = [], [], [], [], 0
    for k in range(max(1, args.frame_repeat)):
        os.sync()
        r = run(args, deck(30, 30, 30, ELASTIC, 6.45e-5, "6.45e-6, 0, 1.0", 10.0), work, "frames")
        paths = [os.path.join(r["folder"], n) for n in sorted(os.listdir(r["folder"]))
                 if re.fullmatch(r"korvane_\d+\.zel", n) and n != "korvane_0000.zel"]
        sizes = [os.path.getsize(p) for p in paths]
        times = file_write_times(paths)
        if times is None:
            sys.exit("frame write: the file system keeps no file birth times")
        os.sync()
        plain = plain_write(r["folder"], sizes, args.core)
        size = sum(sizes)
        print(f"  round {k + 1}: {len(sizes)} later frames {size / 1e6 / sum(times):8.1f} MB/s,"
              f" plain write of the same files {size / 1e6 / sum(plain):8.1f} MB/s")
        rounds.append(sum(times))
        plains.append(sum(plain))
        frame_files += [b / t for b, t in zip(sizes, times)]
        plain_files += [b / t for b, t in zip(sizes, plain)]
        shutil.rmtree(r["folder"], ignore_errors=True)
    mbs, plain_mbs = size / 1e6 / min(rounds), size / 1e6 / min(plains)
    median = lambda v: sorted(v)[len(v) // 2] / 1e6
    line("result frames written after the first", size / 1e6, "MB", "-")
    line("result frame write speed (fastest round)", mbs, "MB/s", f">= {0.5 * plain_mbs:.0f} MB/s (50 % of plain)")
    line("plain sequential write of the same files (fastest)", plain_mbs, "MB/s", "-")
    line("frame write speed / plain write", 100.0 * mbs / plain_mbs, "%", ">= 50 %")
    line("median frame / median plain file", 100.0 * median(frame_files) / median(plain_files), "%",
         f">= 50 % ({median(frame_files):.0f} / {median(plain_files):.0f} MB/s)")


# The nodal phase: accelerations, element sizes (the step's time step
# calculation timer), velocity and position update, face areas and normals.
NODAL = ("acceleration", "time step calculation", "time integration", "geometry functions")


def nodal(r):
    return sum(r["timers"][label] for label in NODAL)


def nodal_figures(r, label):
    line(f"{label}: nodal phase", nodal(r), "s", "-")
    for part in NODAL:
        line(f"{label}:   of it {part}", r["timers"][part], "s", "-")


def passes(r):
    t = r["timers"]
    return t["strains and rotations"] + t["stress update"] + t["internal forces"]


def gpu_path(args, work, cpu, name="elastic", text=None, ne=27000):
    """A block (by default the 30^3 elastic one) on the GPU path with 1 and 8
    worker threads, beside the CPU path on one core: the host back end's
    targets are one worker within 1.5 x the CPU path's element passes and
    eight workers at least 4 x faster than them."""
    text = text or deck(30, 30, 30, ELASTIC, 6.45e-5, 6.45e-6, 10.0)
    print(f"The {name} block on the GPU path (emulated device)")
    cpu_phase = nodal(cpu) if cpu is not None else float("inf")
    if cpu is None:
        best = None
        for k in range(max(1, args.repeat)):
            c = run(args, text, work, f"cpu_{name}_{k}")
            cpu_phase = min(cpu_phase, nodal(c))
            if best is None or passes(c) < passes(best):
                best = c
            shutil.rmtree(c["folder"], ignore_errors=True)
        cpu = best
        element_figures(cpu, ne, f"{name}, CPU path", None)
    per, kernels, phase = {}, {}, {}
    for threads in (1, 8):
        best = None
        for k in range(max(1, args.repeat)):
            g = run(args, text, work, f"gpu_{name}{threads}_{k}", threads)
            # The nodal phase's figure: its fastest run of the repeats.
            phase[threads] = min(phase.get(threads, float("inf")), nodal(g))
            t = g["timers"]
            wall = t["strains and rotations"] + t["stress update"] + t["internal forces"]
            if best is None or wall < best[0]:
                best = (wall, g)
            shutil.rmtree(g["folder"], ignore_errors=True)
        wall, g = best
        element_figures(g, ne, f"GPU path, {threads} worker thread(s)", "-")
        module = sum(g["module"].get(k, float("nan")) for k in ("strains", "stress", "forces"))
        line(f"GPU path, {threads} worker thread(s): element modules alone", module * 1e6 / (ne * g["steps"]),
             "us", "-")
        per[threads], kernels[threads] = wall, module
    line("GPU path 1 worker / 8 workers (element passes)", per[1] / per[8], "x", ">= 5 x")
    line("GPU path 1 worker / 8 workers (element modules alone)", kernels[1] / kernels[8], "x", "-")
    line("GPU path on 1 worker / CPU path on one core", per[1] / passes(cpu), "x", "<= 1.5 x")
    line("CPU path on one core / GPU path on 8 workers", passes(cpu) / per[8], "x", ">= 4 x")
    # The nodal phase (fastest run of each side).
    nodal_figures(cpu, "CPU path on one core")
    line("CPU path on one core: nodal phase (fastest)", cpu_phase, "s", "-")
    line("GPU path, 1 worker thread: nodal phase (fastest)", phase[1], "s", f"<= {cpu_phase:.3f} s (CPU path)")
    line("GPU path, 8 worker threads: nodal phase (fastest)", phase[8], "s", "-")
    line("CPU path on one core / GPU path on 1 worker (nodal phase)", cpu_phase / phase[1], "x", ">= 1 x")
    line("CPU path on one core / GPU path on 8 workers (nodal phase)", cpu_phase / phase[8], "x", "-")
    line("GPU path 1 worker / 8 workers (nodal phase)", phase[1] / phase[8], "x", "-")


def shell_deck(n, term, output):
    """A square plate of n x n quadrilateral shells written out as cards, with
    the block's material and a spin about its centre."""
    h = 0.01
    nid = lambda i, j: 1 + i + (n + 1) * j
    out = ["*UNIT_SYSTEM", "SI", "*TIME", f"{term}", "*OUTPUT", f"{output}", "*NODE"]
    out += [f"{nid(i, j)}, {i * h:.6g}, {j * h:.6g}, 0" for j in range(n + 1) for i in range(n + 1)]
    out.append("*ELEMENT_SHELL")
    out += [f"{1 + i + n * j}, 1, {nid(i, j)}, {nid(i + 1, j)}, {nid(i + 1, j + 1)}, {nid(i, j + 1)}"
            for j in range(n) for i in range(n)]
    out += [ELASTIC.strip(), "*PART", "1, 1, 0, 0.002", "*INITIAL_VELOCITY",
            "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100", f"{0.005 * n}, {0.005 * n}, 0.0, 100.0, 0.0, 0.0", "*END"]
    return "\n".join(out) + "\n"


def limited(cmd, gib):
    """The command under an address-space limit of gib GiB (none for 0)."""
    return ["prlimit", f"--as={int(gib * (1 << 30))}"] + cmd if gib else cmd


def bounded_run(binary, text, work, name, gib, core=None, gpu=False, check=None):
    """One run of the binary under an address-space limit: status, console,
    report, peak resident size and CPU times."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write(text)
    cmd = [binary] + (["--gpu", "0"] if gpu else []) + ([check] if check else []) + ["-i", path, "-o", folder]
    cmd = limited(cmd, gib)
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    env = dict(os.environ)
    if gpu:
        env["KORVANE_GPU_EMULATION"] = "devices=1;threads=1"
    start = time.monotonic()
    child = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    out, _ = child.communicate()
    wall = time.monotonic() - start
    info = ""
    if os.path.exists(os.path.join(folder, "korvane.info")):
        with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
            info = f.read()
    m = re.search(r"^ initialization\s+([0-9.]+)", info, re.M)
    frames = [n for n in os.listdir(folder) if re.fullmatch(r"korvane_\d+\.zel", n)]
    shutil.rmtree(folder, ignore_errors=True)
    return {"status": child.returncode, "out": out.decode(errors="replace"), "setup": float(m.group(1)) if m else None,
            "wall": wall, "frames": len(frames)}


def peak_run(binary, text, work, name, gib, core=None, gpu=False):
    """bounded_run with the peak resident size and CPU times of the run (the
    limit applied through prlimit on the child itself)."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(work, name + ".k")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write(text)
    cmd = [binary] + (["--gpu", "0"] if gpu else []) + ["-i", path, "-o", folder]
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    env = dict(os.environ)
    if gpu:
        env["KORVANE_GPU_EMULATION"] = "devices=1;threads=1"
    limit = int(gib * (1 << 30)) if gib else None

    def bound():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    child = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, preexec_fn=bound)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.stdout.close()
    info = ""
    if os.path.exists(os.path.join(folder, "korvane.info")):
        with open(os.path.join(folder, "korvane.info"), errors="replace") as f:
            info = f.read()
    m = re.search(r"^ initialization\s+([0-9.]+)", info, re.M)
    shutil.rmtree(folder, ignore_errors=True)
    return {"status": os.waitstatus_to_exitcode(status), "out": out.decode(errors="replace"),
            "setup": float(m.group(1)) if m else None, "peak": usage.ru_maxrss * 1024.0,
            "user": usage.ru_utime, "sys": usage.ru_stime}


def estimate_of(binary, text, work, name, gpu=False):
    """The memory the binary estimates for the model, read from its refusal
    under an address space too small for it (the estimate the check at the
    command's line compares with the machine, before anything is built);
    None when the binary does not refuse it there (a small model)."""
    r = bounded_run(binary, text, work, name, 0.6, gpu=gpu)
    m = re.search(r"about ([0-9.]+) (GB|MB) at set-up", r["out"])
    if not m:
        return None
    return float(m.group(1)) * (1e9 if m.group(2) == "GB" else 1e6)


def outcome(r):
    """A run's end in a few words: ran, stopped at its command's line (with
    the sizes), or failed otherwise."""
    out = r["out"]
    if r["status"] == 0 and "Normal termination" in out:
        return "ran"
    if r["status"] == 0 and ("Success" in out or "m=" in out):
        return "checked"
    m = re.search(r" Error in command \*(\S+) at line ([0-9,]+)", out)
    if r["status"] != 0 and m and "would need more memory" in out:
        return f"stopped at *{m.group(1)} line {m.group(2).split(',')[0]} with the sizes"
    tail = " | ".join(l.strip() for l in out.strip().splitlines()[-6:] if l.strip())
    return f"FAILED (status {r['status']}): {tail[:160]}"


def setup_and_memory(args, work):
    print("Set-up and peak memory per element (one step, a frame at the start and the end; no store dumps)")
    print(f"  each run under an address-space limit of {args.memory_limit:g} GiB (the 2e6 block: 8 GiB)"
          + (f", pinned to core {args.core}" if args.core is not None else ", cores unpinned"))
    models = [(f"{nx * ny * nz:>8} hexahedra", deck(nx, ny, nz, ELASTIC, 1e-9, "1.0, 0, 1.0", 10.0), nx * ny * nz,
               args.memory_limit) for nx, ny, nz in [(25, 20, 20), (50, 50, 40)]]
    if args.only_size:
        models = []
    if args.large and not args.only_size:
        models.append(("1000000 hexahedra", deck(100, 100, 100, ELASTIC, 1e-9, "1.0, 0, 1.0", 10.0), 10 ** 6,
                       args.memory_limit))
        models.append(("2000000 hexahedra", deck(100, 100, 200, ELASTIC, 1e-9, "1.0, 0, 1.0", 10.0), 2 * 10 ** 6,
                       min(args.memory_limit, 8.0)))
        models.append(("  250000 quadrilateral shells", shell_deck(500, 1e-9, "1.0, 0, 1.0"), 250000,
                       args.memory_limit))
        models.append(("1000000 quadrilateral shells", shell_deck(1000, 1e-9, "1.0, 0, 1.0"), 10 ** 6,
                       args.memory_limit))
    for s in args.setup_size + args.only_size:
        nx, ny, nz = (int(v) for v in s.split("x"))
        models.append((f"{nx * ny * nz:>8} hexahedra", deck(nx, ny, nz, ELASTIC, 1e-9, "1.0, 0, 1.0", 10.0),
                       nx * ny * nz, min(args.memory_limit, 8.0) if nx * ny * nz > 10 ** 6 else args.memory_limit))
    binaries = [("new", args.korvane)] + ([("old", args.old_korvane)] if args.old_korvane else [])
    for index, (label, text, ne, gib) in enumerate(models):
        print(f"  {label}:")
        for (tag, binary), gpu in [(b, g) for g in ((False,) if args.cpu_only else (False, True)) for b in binaries]:
            name = f"setup{index}_{ne}_{tag}"
            est = estimate_of(binary, text, work, name, gpu)
            r = peak_run(binary, text, work, name, gib, args.core, gpu)
            end = outcome(r)
            tag = f"{tag}, {'GPU path' if gpu else 'CPU path'}"
            if end != "ran":
                print(f"    {tag}: {end}")
                continue
            per = r["peak"] / 1024.0 / ne
            line(f"{tag}: peak memory per element", per, "KB", "<= 4 KB (at 1e6 hexahedra)")
            line(f"{tag}: set-up per element", 1e6 * r["setup"] / ne, "us", "<= 5 us (at 1e6, one core)")
            line(f"{tag}:   run user / kernel time per element", 1e6 * r["user"] / ne, "us",
                 f"kernel {1e6 * r['sys'] / ne:.3f} us (mostly fresh pages)")
            if est is not None:
                line(f"{tag}: estimate per element (set-up and first frame)", est / 1024.0 / ne, "KB",
                     f"estimate / peak {est / r['peak']:.2f} (>= 1)")
            else:
                print(f"    {tag}: estimate: not refused under 0.6 GiB (a small model)")
        if args.setup_cores:
            cores = argparse.Namespace(**{**vars(args), "core": args.setup_cores})
            m = peak_run(args.korvane, text, work, f"setup_{ne}_cores", gib, args.setup_cores)
            if outcome(m) == "ran":
                line(f"new: set-up per element (cores {args.setup_cores})", 1e6 * m["setup"] / ne, "us", "-")
        if args.written_out and "hexahedra" in label and ne <= 10 ** 5:
            nx, ny, nz = {10 ** 4: (25, 20, 20), 10 ** 5: (50, 50, 40)}.get(ne, (0, 0, 0))
            if nx:
                w = peak_run(args.korvane, written_deck(nx, ny, nz, ELASTIC, 1e-9, "1.0, 0, 1.0", 10.0), work,
                             f"written{ne}", gib, args.core)
                if outcome(w) == "ran":
                    line("new: written-out deck, set-up per element", 1e6 * w["setup"] / ne, "us", "<= 5 us")
                    line("new: written-out deck, peak memory per element", w["peak"] / 1024.0 / ne, "KB", "-")


def limit_sweep(args, work):
    """Blocks from 3e5 to 4e6 hexahedra under a 6 GiB address-space limit, on
    both paths (the GPU path on one emulated worker) and in the model checks
    m=1 and m=4: each runs or stops at its command's line with the sizes."""
    print(f"Blocks under a {args.sweep_limit:g} GiB address-space limit: each runs or stops at its line")
    sizes = [(100, 60, 50), (100, 70, 50), (100, 80, 50), (100, 100, 50), (100, 100, 60), (100, 100, 70),
             (100, 100, 90), (100, 100, 100), (100, 100, 200), (100, 200, 200)]
    binaries = [("new", args.korvane)] + ([("old", args.old_korvane)] if args.old_korvane else [])
    bad = 0
    for nx, ny, nz in sizes:
        ne = nx * ny * nz
        text = deck(nx, ny, nz, ELASTIC, 1e-9, "1.0, 0, 1.0", 10.0)
        for tag, binary in binaries:
            for variant, gpu, check in (("CPU path", False, None), ("GPU path", True, None), ("m=1", False, "m=1"),
                                        ("m=4", False, "m=4")):
                if check is None:
                    r = peak_run(binary, text, work, f"sweep_{ne}_{tag}", args.sweep_limit, args.core, gpu)
                else:
                    r = bounded_run(binary, text, work, f"sweep_{ne}_{tag}", args.sweep_limit, args.core, gpu, check)
                end = outcome(r)
                peak = f", peak {r['peak'] / 1e9:.2f} GB" if "peak" in r and end == "ran" else ""
                if end.startswith("FAILED") and tag == "new":
                    bad += 1
                print(f"  {ne:>8} hexahedra, {tag}, {variant}: {end}{peak}", flush=True)
        os.remove(os.path.join(work, f"sweep_{ne}_new.k"))
        if args.old_korvane:
            os.remove(os.path.join(work, f"sweep_{ne}_old.k"))
    print(f"  new binary: {bad} runs failed otherwise than at their line (target 0)")


if __name__ == "__main__":
    main()
