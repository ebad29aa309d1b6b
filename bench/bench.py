#!/usr/bin/env python3
"""Terminal output benchmark: bytes and times of qlsetup's presenter against
dialog and whiptail, each run in an 80x25 pseudo-terminal.

For every program, runs interleaved, medians printed:
  first frame bytes   everything written until output pauses (start-up included)
  first frame ms      from start to the last byte of that first burst
  key bytes           written in answer to one key (Down for the menus; for
                      qlsetup a key that changes nothing on the screen)
  Escape ms           from a lone Escape to the program's first answer
The floor is a careful encoding of the same screen computed from its model
(a QLSETUP_SCREEN frame): clear, then each visible cell with the cheapest
cursor move and colour change before it, then the cursor put in place.
"""
import argparse
import os
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import shutil
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import paired  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
QUIET = 0.15  # seconds of silence that end a burst of output
BASE_ENV = {'TERM': 'xterm-256color', 'LANG': 'C.UTF-8', 'PATH': '/usr/bin:/bin',
            'HOME': tempfile.gettempdir()}


# --- the floor -------------------------------------------------------------

ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def read_frame(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    start = next(i for i, line in enumerate(lines) if line.startswith('frame '))
    text = [line.ljust(80)[:80] for line in lines[start + 1:start + 26]]
    colours = [line.ljust(80, '7')[:80] for line in lines[start + 26:start + 51]]
    col, row = (int(x) for x in lines[start + 51].split()[1:3])
    return text, colours, (col, row)


def terminal_colours(term):
    try:
        out = subprocess.run(['tput', '-T', term, 'colors'], capture_output=True, text=True)
        return int(out.stdout.strip() or 8)
    except (OSError, ValueError):
        return 8


def sgr(pc, previous, colours):
    """The shortest colour change to PC colour pc from the one in effect."""
    if colours >= 16:
        return '\x1b[%dm' % ((90 if pc >= 8 else 30) + ANSI[pc & 7])
    # Eight colours: bright through bold, which only a reset takes away.
    fg = 30 + ANSI[pc & 7]
    if pc >= 8:
        return '\x1b[%dm' % fg if previous is not None and previous >= 8 else '\x1b[1;%dm' % fg
    return '\x1b[0;%dm' % fg if previous is not None and previous >= 8 else '\x1b[%dm' % fg


def cup(row, col):
    return '\x1b[%d;%dH' % (row, col) if col > 1 else '\x1b[%dH' % row


def move_cost(cur, target):
    """Cheapest bytes from cur to target (both (row, col), 1-based)."""
    (r0, c0), (r1, c1) = cur, target
    options = [cup(r1, c1)]
    if r1 == r0 and c1 > c0:
        gap = c1 - c0
        options += [' ' * gap, '\x1b[%dC' % gap if gap > 1 else '\x1b[C']
    if r1 > r0:
        down = '\n' * (r1 - r0)
        across = ['\r'] if c1 == 1 else ['\r' + ' ' * (c1 - 1), '\r\x1b[%dC' % (c1 - 1)]
        if c1 > c0:
            across += [' ' * (c1 - c0), '\x1b[%dC' % (c1 - c0)]
        if c1 == c0:
            across.append('')
        options += [down + a for a in across]
    if r1 == r0 and c1 < c0:
        options += ['\r' + ' ' * (c1 - 1), '\x1b[%dD' % (c0 - c1)]
    return min(options, key=lambda s: len(s.encode()))


def floor_encoding(frame, term_colours=256):
    text, colours, (ccol, crow) = frame
    out = '\x1b[H\x1b[2J'
    cur, colour = (1, 1), None
    for r in range(25):
        for c in range(80):
            ch = text[r][c]
            if ch in ' \u00a0':
                continue
            target = (r + 1, c + 1)
            pc = int(colours[r][c], 16)
            if pc != colour:
                out += sgr(pc, colour, term_colours)
                colour = pc
            if target != cur:
                out += move_cost(cur, target)
            out += ch
            # After the last column the cursor stays there (pending wrap).
            cur = (r + 1, c + 2) if c < 79 else None
            if cur is None:
                out += '\r'
                cur = (r + 1, 1)
    out += move_cost(cur, (crow, ccol))
    return out.encode()


# --- running a program in a pty --------------------------------------------

class Pty:
    def __init__(self, argv, env, cwd=None):
        self.start = time.perf_counter()
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))
            if cwd:
                os.chdir(cwd)
            os.execve(argv[0], argv, env)
        self.pid, self.fd = pid, fd
        self.out = bytearray()
        self.exited = False

    def burst(self, wait_first=5.0):
        """Reads until output pauses: (bytes, time of first byte, of last)."""
        data, first, last = bytearray(), None, None
        deadline = time.perf_counter() + wait_first
        while True:
            timeout = (deadline - time.perf_counter()) if first is None else QUIET
            if timeout <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                break
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b''
            if not chunk:
                self.exited = True
                break
            now = time.perf_counter()
            first = first or now
            last = now
            data += chunk
        self.out += data
        return bytes(data), first, last

    def send(self, data):
        os.write(self.fd, data)
        return time.perf_counter()

    def close(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                break
            deadline = time.perf_counter() + 2
            while time.perf_counter() < deadline:
                done, _ = os.waitpid(self.pid, os.WNOHANG)
                if done:
                    os.close(self.fd)
                    return
                try:
                    if select.select([self.fd], [], [], 0.05)[0]:
                        os.read(self.fd, 65536)
                except OSError:
                    pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def down_key(output):
    # In application cursor mode a terminal sends ESC O B, else ESC [ B.
    return b'\x1bOB' if output.rfind(b'\x1b[?1h') > output.rfind(b'\x1b[?1l') else b'\x1b[B'


def measure(prog):
    p = Pty(prog['argv'], prog['env'], prog.get('cwd'))
    try:
        frame, _, last = p.burst()
        result = {'frame_bytes': len(frame),
                  'frame_ms': (last - p.start) * 1000 if last else float('nan')}
        # Its time on a CPU until then (it now waits for a key): what the load
        # of the machine changes least.
        try:
            with open('/proc/%d/schedstat' % p.pid) as f:
                result['frame_cpu_ms'] = int(f.read().split()[0]) / 1e6
        except (OSError, ValueError, IndexError):
            pass
        if p.exited:  # no key wait: nothing more to measure
            result['ended'] = 1
            return result
        key = prog.get('key') or down_key(frame)
        p.send(key)
        answer, _, _ = p.burst(wait_first=0.5)
        result['key_bytes'] = len(answer)
        if prog.get('escape', True):
            sent = p.send(b'\x1b')
            _, first, _ = p.burst(wait_first=3.0)
            result['escape_ms'] = (first - sent) * 1000 if first else float('nan')
        return result
    finally:
        p.close()


# --- the programs ------------------------------------------------------------

MENU_ITEMS = [('A', 'base      Base system: emTeX programs and formats'),
              ('B', 'latex     LaTeX2e macros, classes and hyphenation'),
              ('C', 'fonts     Computer Modern fonts, 300 dpi'),
              ('D', 'fontsx    Extra fonts: AMS, Euler, logo'),
              ('E', 'mf        METAFONT and its bases'),
              ('F', 'dvidrv    Drivers for screen and printers'),
              ('G', 'bibtex    BibTeX with standard styles'),
              ('H', 'makeidx   MakeIndex and index styles'),
              ('I', 'doc       Documentation in DVI form'),
              ('J', 'tools     Tools: ask, unzip, arj'),
              ('K', 'extra     Additional packages'),
              ('?', 'help'), ('V', 'directory'), ('W', 'descriptions'),
              ('Y', 'everything'), ('Q', 'quit')]


def menu_args():
    return [x for item in MENU_ITEMS for x in item]


CREATED = []  # every folder made here, removed at the end


def fresh_destination():
    path = tempfile.mkdtemp(prefix='qlbench-c.')
    CREATED.append(path)
    return path


def installer_env(disk, dest):
    return dict(BASE_ENV, QLSETUP_DRIVE_A=os.path.abspath(disk), QLSETUP_DRIVE_C=dest)


def programs(args):
    probe = os.path.join(args.bin, 'terminal_probe')
    installer = os.path.join(args.bin, 'ql____p')
    progs = [{'name': 'presenter, synthetic main screen', 'argv': [probe, args.frame],
              'env': dict(BASE_ENV), 'key': b'z', 'escape': False, 'frame': args.frame, 'ours': True},
             {'name': 'presenter, synthetic main screen, key echoed', 'argv': [probe, args.frame, 'echo'],
              'env': dict(BASE_ENV), 'key': b'z', 'escape': False, 'only': ['key_bytes']},
             # The built-in probe screen answers every key on screen: Escape latency.
             {'name': 'presenter, Escape', 'argv': [probe], 'env': dict(BASE_ENV), 'key': b'z',
              'escape': True, 'only': ['escape_ms']}]
    for disk in args.disk:
        dest = fresh_destination()
        name = 'ql____p a c, %s' % os.path.basename(os.path.normpath(disk))
        progs.append({'name': name, 'argv': [installer, 'a', 'c'], 'env': installer_env(disk, dest),
                      'cwd': dest, 'key': args.idle_key.encode(), 'escape': True, 'disk': disk,
                      'ours': True})
        if args.reference_bin:
            # The same run by the reference build, measured right after ours.
            dest = fresh_destination()
            progs.append({'name': name + ', reference build',
                          'argv': [os.path.join(args.reference_bin, 'ql____p'), 'a', 'c'],
                          'env': installer_env(disk, dest), 'cwd': dest,
                          'key': args.idle_key.encode(), 'escape': False, 'reference_of': name,
                          'only': ['frame_bytes', 'frame_ms', 'frame_cpu_ms', 'key_bytes']})
    for tool in ('whiptail', 'dialog'):
        path = shutil.which(tool)
        if path:
            progs.append({'name': '%s --menu, 16 items' % tool, 'env': dict(BASE_ENV),
                          'argv': [path, '--menu', 'Disk 01: choose a package', '25', '80',
                                   '16'] + menu_args()})
    return progs


def installer_frame(disk, workdir):
    """The installer's first frame on a disk, from a headless run."""
    dest = fresh_destination()
    path = os.path.join(workdir, os.path.basename(dest) + '.frames')
    env = dict(installer_env(disk, dest), QLSETUP_SCREEN=path)
    subprocess.run([os.path.join(ARGS.bin, 'ql____p'), 'a', 'c'], env=env, cwd=dest, input=b'Q',
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    shutil.rmtree(dest, ignore_errors=True)
    return path if os.path.exists(path) else None


# --- headless: a whole run without a terminal ----------------------------------

def one_frame_program(frame, workdir):
    """A C program that prints one pre-built frame: the reference time."""
    data = floor_encoding(read_frame(frame))
    source = os.path.join(workdir, 'one_frame.c')
    with open(source, 'w') as f:
        f.write('#include <unistd.h>\nstatic const char frame[] = {%s};\n'
                'int main(void) { return write(1, frame, sizeof frame) == sizeof frame ? 0 : 1; }\n'
                % ','.join(str(b) for b in data))
    binary = os.path.join(workdir, 'one_frame')
    subprocess.run(['cc', '-O2', source, '-o', binary], check=True)
    return binary


def timed_run(argv, env, cwd, stdin_bytes):
    """Wall time (ms), peak memory (KiB) and exit code of one run without a
    terminal, taken by the small C launcher."""
    with tempfile.TemporaryFile() as stdin:
        stdin.write(stdin_bytes)
        stdin.seek(0)
        out = subprocess.run([SPAWN] + argv, env=env, cwd=cwd, stdin=stdin,
                             stdout=subprocess.PIPE, check=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


ARGS = None
SPAWN = None
COLOURS = 256


def main():
    global ARGS
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--runs', type=int, default=7)
    ap.add_argument('--bin', default=os.path.join(ROOT, 'build', 'bin'))
    ap.add_argument('--frame', default=os.path.join(HERE, 'frames', 'main_menu.frame'))
    ap.add_argument('--disk', action='append', default=[],
                    help='a disk folder: also bench the installer on it (ql____p a c); repeatable')
    ap.add_argument('--idle-key', default='z', help="a key that the installer's menu ignores")
    ap.add_argument('--term', default=BASE_ENV['TERM'], help='TERM for every program')
    ap.add_argument('--lang', default=BASE_ENV['LANG'], help='LANG for every program')
    ap.add_argument('--reference-bin', default=None,
                    help="another build's bin/: its ql____p measured beside ours, run by run")
    ARGS = args = ap.parse_args()
    try:
        run(args)
    finally:
        for path in CREATED:
            shutil.rmtree(path, ignore_errors=True)


def run(args):
    global SPAWN, COLOURS
    load_before = paired.load_line()
    BASE_ENV.update(TERM=args.term, LANG=args.lang)
    COLOURS = terminal_colours(args.term)
    args.frame = os.path.abspath(args.frame)
    workdir = tempfile.mkdtemp(prefix='qlbench.')
    CREATED.append(workdir)
    SPAWN = os.path.join(workdir, 'spawn')
    subprocess.run(['cc', '-O2', os.path.join(HERE, 'spawn.c'), '-o', SPAWN], check=True)

    progs = programs(args)
    floors = {}
    for prog in progs:
        frame = prog.get('frame') or (installer_frame(prog['disk'], workdir) if 'disk' in prog else None)
        if frame:
            floors[prog['name']] = len(floor_encoding(read_frame(frame), COLOURS))
            prog['frame'] = frame

    # Headless: the whole run against a C program printing one frame.
    headless = [('C program printing one frame', [one_frame_program(args.frame, workdir)], None)]
    for disk in args.disk:
        headless.append(('ql____p a c headless, %s' % os.path.basename(os.path.normpath(disk)),
                         [os.path.join(args.bin, 'ql____p'), 'a', 'c'], disk))

    results = {p['name']: [] for p in progs}
    timings = {name: [] for name, _, _ in headless}
    for run in range(args.runs):  # interleaved, so that load hits all alike
        order = list(progs)
        if run % 2:
            # A pair swaps places every other run: neither always goes first.
            for i, prog in enumerate(order):
                if prog.get('reference_of') and i > 0:
                    order[i - 1], order[i] = order[i], order[i - 1]
        for prog in order:
            results[prog['name']].append(measure(prog))
        for name, argv, disk in headless:
            dest = fresh_destination()
            env = installer_env(disk, dest) if disk else dict(BASE_ENV)
            timings[name].append(timed_run(argv, env, dest, b'Q'))
            shutil.rmtree(dest, ignore_errors=True)

    med = {}
    for prog in progs:
        runs = results[prog['name']]
        keys = {k for r in runs for k in r}
        med[prog['name']] = {k: median_or_none([r.get(k) for r in runs]) for k in keys}

    print('80x25 pty, TERM=%s, LANG=%s, medians of %d interleaved runs' %
          (BASE_ENV['TERM'], BASE_ENV['LANG'], args.runs))
    print('before: %s; after: %s' % (load_before, paired.load_line()))
    print()
    print('| program | first frame bytes | floor | ratio to floor | bytes after a key '
          '| first frame ms | its CPU ms | Escape ms |')
    print('|---|---|---|---|---|---|---|---|')
    for prog in progs:
        m, only = med[prog['name']], prog.get('only')
        def cell(k, fmt):
            shown = k in m and m[k] is not None and (not only or k in only)
            return fmt % m[k] if shown else '-'
        floor = floors.get(prog['name'])
        ratio = '%.2f' % (m['frame_bytes'] / floor) if floor else '-'
        print('| %s | %s | %s | %s | %s | %s | %s | %s |' % (
            prog['name'], cell('frame_bytes', '%d'), floor or '-', ratio,
            cell('key_bytes', '%d'), cell('frame_ms', '%.1f'), cell('frame_cpu_ms', '%.1f'),
            cell('escape_ms', '%.1f')))
    print()
    print('| headless run | ms | peak memory KiB | exit code |')
    print('|---|---|---|---|')
    head_med = {}
    for name, _, _ in headless:
        runs = timings[name]
        head_med[name] = (statistics.median(r[0] for r in runs), max(r[1] for r in runs))
        codes = sorted({r[2] for r in runs})
        print('| %s | %.1f | %d | %s |' % (name, head_med[name][0], head_med[name][1],
                                          ','.join(map(str, codes))))
    print()

    whip = med.get('whiptail --menu, 16 items')
    dia = med.get('dialog --menu, 16 items')
    checks = []
    for prog in progs:
        if not prog.get('ours'):
            continue
        m, name = med[prog['name']], prog['name']
        if m.get('ended'):
            checks.append((name, 'the run ends without waiting for a key (no menu yet): '
                           'frame checks left out', None))
            continue
        if name in floors:
            checks.append((name, 'first frame <= 1.25 x floor',
                           m['frame_bytes'] <= 1.25 * floors[name]))
        if whip:
            checks.append((name, 'fewer bytes than whiptail', m['frame_bytes'] < whip['frame_bytes']))
            checks.append((name, 'first frame no slower than whiptail',
                           m['frame_ms'] <= whip['frame_ms']))
        if dia:
            checks.append((name, 'fewer bytes than dialog', m['frame_bytes'] < dia['frame_bytes']))
        if m.get('key_bytes') is not None:
            checks.append((name, 'a key that changes nothing <= 40 bytes', m['key_bytes'] <= 40))
            if 'disk' in prog:
                checks.append((name, 'the echo of a key at the prompt <= 10 bytes (%d)'
                               % m['key_bytes'], m['key_bytes'] <= 10))
        else:
            checks.append((name, 'a key that changes nothing: no answer measured', None))
    esc = med['presenter, Escape']['escape_ms']
    checks.append(('presenter', 'lone Escape handled within 50 ms (%.1f ms)' % esc, esc <= 50))
    reference = [r[0] for r in timings['C program printing one frame']]
    for name, _, disk in headless:
        if disk:
            ms, kib = head_med[name]
            rs = paired.ratios([r[0] for r in timings[name]], reference)
            checks.append((name, 'within 3 x the C program (paired %s)' % paired.summary(rs),
                           statistics.median(rs) <= 3))
            checks.append((name, 'peak memory under 8 MB', kib < 8 * 1024))
    for prog in progs:
        ours = prog.get('reference_of')
        if not ours:
            continue
        rs = paired.ratios([r.get('frame_ms') for r in results[ours]],
                           [r.get('frame_ms') for r in results[prog['name']]])
        checks.append((ours, 'first frame no slower than the reference build (paired %s)'
                       % paired.summary(rs), bool(rs) and statistics.median(rs) <= 1.0))
        rs = paired.ratios([r.get('frame_cpu_ms') for r in results[ours]],
                           [r.get('frame_cpu_ms') for r in results[prog['name']]])
        checks.append((ours, 'CPU time to the first frame no more than the reference build\'s '
                       '(paired %s)' % paired.summary(rs), bool(rs) and statistics.median(rs) <= 1.0))
    for name, label, ok in checks:
        print('%s: %s: %s' % (name, label, '-' if ok is None else 'yes' if ok else 'NO'))


if __name__ == '__main__':
    sys.exit(main())
