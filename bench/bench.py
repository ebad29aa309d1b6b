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
import time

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


def sgr(pc):
    return '\x1b[%dm' % ((90 if pc >= 8 else 30) + ANSI[pc & 7])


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


def floor_encoding(frame):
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
                out += sgr(pc)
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
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            while True:
                ready, _, _ = select.select([self.fd], [], [], 0.5)
                if not ready or not os.read(self.fd, 65536):
                    break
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


def programs(args, bin_dir):
    progs = []
    frame_file = os.path.abspath(args.frame)
    probe = os.path.join(bin_dir, 'terminal_probe')
    progs.append({'name': 'qlsetup presenter, main screen', 'argv': [probe, frame_file],
                  'env': dict(BASE_ENV), 'key': b'z', 'escape': False, 'frame': frame_file})
    # The built-in probe screen answers every key on screen: Escape latency.
    progs.append({'name': 'qlsetup presenter, Escape', 'argv': [probe], 'env': dict(BASE_ENV),
                  'key': b'z', 'escape': True, 'only': ['escape_ms']})
    if args.disk:
        dest = tempfile.mkdtemp(prefix='qlbench-c.')
        screen = os.path.join(dest, '..', os.path.basename(dest) + '.frames')
        env = dict(BASE_ENV, QLSETUP_DRIVE_A=os.path.abspath(args.disk), QLSETUP_DRIVE_C=dest)
        progs.append({'name': 'ql____p a c (installer)', 'cwd': dest,
                      'argv': [os.path.join(bin_dir, 'ql____p'), 'a', 'c'], 'env': env,
                      'key': args.idle_key.encode(), 'escape': True,
                      'frames_env': screen})
    for tool in ('whiptail', 'dialog'):
        path = '/usr/bin/' + tool
        if os.path.exists(path):
            progs.append({'name': '%s --menu, 16 items' % tool, 'env': dict(BASE_ENV),
                          'argv': [path, '--menu', 'Disk 01: choose a package', '25', '80',
                                   '16'] + menu_args()})
    return progs


def installer_frame(prog):
    """The installer's first frame, from a headless run with QLSETUP_SCREEN."""
    path = prog['frames_env']
    if os.path.exists(path):
        os.remove(path)
    env = dict(prog['env'], QLSETUP_SCREEN=path)
    subprocess.run(prog['argv'], env=env, cwd=prog['cwd'], input=b'', stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    return path if os.path.exists(path) else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--runs', type=int, default=7)
    ap.add_argument('--bin', default=os.path.join(ROOT, 'build', 'bin'))
    ap.add_argument('--frame', default=os.path.join(HERE, 'frames', 'main_menu.frame'))
    ap.add_argument('--disk', help='a disk folder: also bench the installer on it (a c)')
    ap.add_argument('--idle-key', default='z', help='a key the installer\'s menu ignores')
    args = ap.parse_args()

    progs = programs(args, args.bin)
    floors = {}
    for prog in progs:
        frame = prog.get('frame')
        if 'frames_env' in prog:
            frame = installer_frame(prog)
        if frame:
            floors[prog['name']] = len(floor_encoding(read_frame(frame)))

    results = {p['name']: [] for p in progs}
    for _ in range(args.runs):  # interleaved, so that load hits all alike
        for prog in progs:
            results[prog['name']].append(measure(prog))

    med = {}
    for prog in progs:
        runs = results[prog['name']]
        med[prog['name']] = {k: statistics.median(r[k] for r in runs) for k in runs[0]}

    whip = med.get('whiptail --menu, 16 items')
    dia = med.get('dialog --menu, 16 items')
    print('80x25 pty, TERM=%s, LANG=%s, medians of %d interleaved runs' %
          (BASE_ENV['TERM'], BASE_ENV['LANG'], args.runs))
    print()
    print('| program | first frame bytes | floor | ratio to floor | key bytes | first frame ms | Escape ms |')
    print('|---|---|---|---|---|---|---|')
    for prog in progs:
        m = med[prog['name']]
        only = prog.get('only')
        cell = lambda k, fmt: (fmt % m[k]) if k in m and (not only or k in only) else '-'
        floor = floors.get(prog['name'])
        ratio = '%.2f' % (m['frame_bytes'] / floor) if floor else '-'
        print('| %s | %s | %s | %s | %s | %s | %s |' % (
            prog['name'], cell('frame_bytes', '%d'), floor or '-', ratio,
            cell('key_bytes', '%d'), cell('frame_ms', '%.1f'), cell('escape_ms', '%.1f')))
    print()
    ours = [p for p in progs if 'frame' in p or 'frames_env' in p]
    for prog in ours:
        m, name = med[prog['name']], prog['name']
        checks = []
        if name in floors:
            checks.append(('first frame <= 1.25 x floor', m['frame_bytes'] <= 1.25 * floors[name]))
        if whip:
            checks.append(('fewer bytes than whiptail', m['frame_bytes'] < whip['frame_bytes']))
            checks.append(('first frame no slower than whiptail', m['frame_ms'] <= whip['frame_ms']))
        if dia:
            checks.append(('fewer bytes than dialog', m['frame_bytes'] < dia['frame_bytes']))
        checks.append(('idle key <= 40 bytes', m['key_bytes'] <= 40))
        for label, ok in checks:
            print('%s: %s: %s' % (name, label, 'yes' if ok else 'NO'))
    esc = med['qlsetup presenter, Escape']['escape_ms']
    print('lone Escape handled within 50 ms: %s (%.1f ms)' % ('yes' if esc <= 50 else 'NO', esc))


if __name__ == '__main__':
    sys.exit(main())
