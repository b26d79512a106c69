#!/usr/bin/env python3
"""Runs each deck under a folder with an old and a new binary (the old one
twice, to learn which fields are clocks) and compares every output file but
clocks:
  - text: line by line, with timer rows, date stamps and the store's size
    masked, and fields that differ between the two old runs masked;
  - store dumps: record by record, the 50 timer records left out; a dump
    whose double heap is the old one less one contiguous run of bytes (and
    whose start tables differ accordingly) is reported as such;
  - other binary files: byte positions that differ between the old runs masked.
The result archives (korvane_databaseNN.dat) pack the same files with their
times: noted, not compared.

    python3 benchmarks/same_bits_run.py OLD_KORVANE NEW_KORVANE tests/decks WORK_FOLDER [korvane options]

JOBS (environment, default 4) runs that many decks at once; e.g. with
`--gpu 0` and KORVANE_GPU_EMULATION set, the GPU path."""
import os, re, struct, subprocess, sys, shutil, concurrent.futures as cf

old, new, root, work = sys.argv[1:5]
extra = sys.argv[5:]
decks = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f.endswith('.k'))

def run(binary, deck, out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    try:
        p = subprocess.run([binary, '-i', deck, '-o', out] + extra, cwd=os.path.dirname(deck),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        return p.returncode
    except subprocess.TimeoutExpired:
        return 'timeout'

TIMER = re.compile(rb'^(\s*[A-Za-z][A-Za-z0-9 ,/()\-\.:_]*?\s{2,})(-?\d+\.\d+)(\s*)$')
DATE = re.compile(rb'\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}:\d{2} [AP]M')
STORE = re.compile(rb'^(\s*CPU: )\d+( MB)|^( cpu\s+= )\d+')
ISO = re.compile(rb'\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z?')
def mask(line, clock_column=False, timers=False):
    line = ISO.sub(b'<date>', DATE.sub(b'<date>', line)).rstrip()
    if clock_column and not line.startswith(b'#'):
        t = line.split()
        if t: line = b' '.join(t[:-1]) + b' <clock>'
    if timers:
        line = re.sub(rb'\d+\.\d+', b'<t>', line)
    line = STORE.sub(b'<store size>', line)
    if b'Estimated time' in line or b'elapsed' in line.lower(): return b'<clock line>'
    line = re.sub(rb'\d+\.\d+(\s+\(\d+h:\d+m:\d+s\))', rb'<t>\1', line)
    line = re.sub(rb'\(\d+h:\d+m:\d+s\)', b'(<t>)', line)
    m = TIMER.match(line)
    if m: line = m.group(1) + b'<t>'
    return line

def records(data):
    out, pos = [], 0
    try:
        while pos < len(data):
            rec = b''
            while True:
                lead = struct.unpack_from('<i', data, pos)[0]; pos += 4
                n = abs(lead)
                rec += data[pos:pos + n]; pos += n + 4
                if lead >= 0: break
            out.append(rec)
    except struct.error:
        return None
    return out

def compare_dump(a, c):
    ra, rc = records(a), records(c)
    if ra is None or rc is None or len(ra) != len(rc) or len(ra) < 600: return 'unreadable'
    n = len(ra)
    timers = set(range(n - 555, n - 505))
    diff = [i for i in range(n) if i not in timers and ra[i] != rc[i]]
    if not diff: return None
    x, y = ra[-4], rc[-4]
    others_same = all(ra[-k] == rc[-k] for k in (1, 2, 3, 5))
    if others_same and len(x) > len(y):
        cut = len(x) - len(y)
        k = 0
        while k < len(y) and x[k] == y[k]: k += 1
        if x[:k] + x[k + cut:] == y and all(i == 1 or 2 <= i < n - 560 for i in diff if i != n - 4):
            return f'CUT {cut}'
    return f'records differ: {diff[:8]}'

def one(k):
    deck = decks[k]
    base = os.path.join(work, '%04d' % k)
    A, B, C = base + '/A', base + '/B', base + '/C'
    ra, rb, rc = run(old, deck, A), run(old, deck, B), run(new, deck, C)
    bad, notes = [], []
    if ra != rc: bad.append(f'status old {ra} new {rc}')
    def tree(top):
        return {os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs}
    files = sorted(tree(A) | tree(C))
    for f in files:
        pa, pb, pc = (os.path.join(x, f) for x in (A, B, C))
        if not (os.path.isfile(pa) and os.path.isfile(pc)):
            bad.append(f'{f}: only in {"old" if os.path.exists(pa) else "new"}')
            continue
        a, c = open(pa, 'rb').read(), open(pc, 'rb').read()
        if a == c: continue
        b = open(pb, 'rb').read() if os.path.isfile(pb) else b''
        if f.endswith('.zel'):
            # The result database's header: its date and the check word over it.
            za, zc = (DATE.sub(b'<date>', x[:20 * 0 + 16] + b'CRC!' + x[20:]) for x in (a, c))
            if za == zc: continue
        if re.fullmatch(r'korvane_database\d+\.dat', f):
            notes.append(f'{f}: archive of the output files (member times not compared)'); continue
        if re.fullmatch(r'korvane_database\d+\.bin', f):
            r = compare_dump(a, c)
            if r is None: continue
            if r.startswith('CUT'): notes.append(f'{f}: {r}'); continue
            bad.append(f'{f}: {r}'); continue
        is_text = b'\0' not in a[:4096] or f.endswith('.dat')
        if is_text:
            la, lb, lc = (x.split(b'\n') for x in (a, b, c))
            clock = b'clock time |' in a[:20000]
            timers = os.path.basename(f) == 'gpu.info'
            if timers or clock:
                ma_all = [mask(x, clock, timers) for x in la]
                mc_all = [mask(x, clock, timers) for x in lc]
                if ma_all == mc_all: continue
            if len(la) == len(lc):
                out = []
                for i in range(len(la)):
                    if la[i] == lc[i]: continue
                    ma, mc = mask(la[i]), mask(lc[i])
                    if ma == mc: continue
                    if i < len(lb) and lb[i] != la[i]:
                        ta, tb, tc = la[i].split(), lb[i].split(), lc[i].split()
                        if len(ta) == len(tb) == len(tc) and all(ta[j] == tc[j] or ta[j] != tb[j] for j in range(len(ta))):
                            continue
                    out.append(i)
                if not out: continue
                bad.append(f'{f}: lines ' + ', '.join(f'{i+1}: {la[i][:80]!r} -> {lc[i][:80]!r}' for i in out[:2]))
                continue
        if len(a) == len(b) == len(c):
            pos_ab = {i for i in range(len(a)) if a[i] != b[i]}
            if all(a[i] == c[i] or i in pos_ab for i in range(len(a))): continue
        bad.append(f'{f}: {len(a)} vs {len(c)} bytes')
    shutil.rmtree(base, ignore_errors=True)
    return deck, bad, notes

with cf.ThreadPoolExecutor(int(os.environ.get('JOBS', '4'))) as ex:
    n_bad = n_cut = 0
    for deck, bad, notes in ex.map(one, range(len(decks))):
        rel = os.path.relpath(deck, root)
        if bad:
            n_bad += 1
            print('DIFF', rel, '|', ' ; '.join(bad)[:700], flush=True)
        if notes:
            n_cut += 1
            print('DUMP', rel, '|', ' ; '.join(notes), flush=True)
print(f'{len(decks)} decks: {len(decks) - n_bad} with every file the same but clocks and dumps noted; '
      f'{n_bad} differ; {n_cut} with a dump less one run of the double heap')
