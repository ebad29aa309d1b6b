#!/usr/bin/env python3
"""Where the chain's own time goes (not part of the tests): one archive
installed through `qlsetup a c` as in bench/archives.py, traced with the
kernel's ftrace, system-wide, so that tracing costs the traced programs
almost nothing (perf trace follows each new process with counters of its
own, which makes every process start look about 1.5 ms slower than it is).

Needs root (it writes /sys/kernel/tracing). For each run it records when
each program starts and ends, the batch's syncs and the starts of the
children, and prints the median of each part:

  start           qlsetup's exec to the installer's start
  installer 1     its start to its end (the menu, the batch and its sync)
  to the archiver the installer's end to the archiver's start (the batch
                  read on, the archive listed, the staging folder)
  archiver        its exec to its end (bare unzip's own cost)
  after it        its end to the second installer's start (its exit, the
                  move-in, the batch read on)
  installer 2     its start to its end (Q, the batch and its sync)
  end             the installer's end to qlsetup's (the summary, the
                  drive's work area removed)
  chain           everything but the archiver
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import archives  # noqa: E402

TRACING = '/sys/kernel/tracing'
EVENTS = ['sched/sched_process_exec', 'sched/sched_process_exit', 'syscalls/sys_enter_vfork',
          'syscalls/sys_enter_clone', 'syscalls/sys_enter_fsync', 'syscalls/sys_exit_fsync']
OURS = ('qlsetup', 'ql____p', 'unzip', 'arj')


def write(name, text):
    with open(os.path.join(TRACING, name), 'w') as f:
        f.write(text)


def traced_run(argv, env, cwd, keys):
    write('tracing_on', '0')
    write('trace', '')
    write('events/enable', '0')
    for event in EVENTS:
        write('events/%s/enable' % event, '1')
    write('tracing_on', '1')
    try:
        subprocess.run(argv, env=env, cwd=cwd, input=keys, stdout=subprocess.DEVNULL, check=True)
    finally:
        write('tracing_on', '0')
        write('events/enable', '0')
    events = []
    with open(os.path.join(TRACING, 'trace')) as f:
        for line in f:
            if line.startswith('#'):
                continue
            task, _, rest = line.strip().partition(' ')
            comm = task.rsplit('-', 1)[0]
            if comm not in OURS:
                continue
            for word in rest.split():
                if word.endswith(':') and word[:-1].replace('.', '').isdigit():
                    at = float(word[:-1]) * 1000
                    what = rest.split(word, 1)[1].split()[0]
                    events.append((at, comm, what))
                    break
    return events


def parts(events):
    def times(comm, what):
        return [at for at, c, w in events if c == comm and w.startswith(what)]
    begin = times('qlsetup', 'sched_process_exec')[0]
    starts = [at for at, c, w in events if c == 'qlsetup' and w.startswith(('sys_vfork', 'sys_clone'))]
    tool = [c for c in ('unzip', 'arj') if times(c, 'sched_process_exec')][0]
    tool_begin, tool_end = times(tool, 'sched_process_exec')[0], times(tool, 'sched_process_exit')[0]
    installer_ends = times('ql____p', 'sched_process_exit')
    end = times('qlsetup', 'sched_process_exit')[-1]
    enters = [at for at, c, w in events if c == 'ql____p' and w == 'sys_fsync(fd:']
    exits = [at for at, c, w in events if c == 'ql____p' and w == 'sys_fsync']
    syncs = [b - a for a, b in zip(enters, exits)]
    got = {
        'start': starts[0] - begin,
        'installer 1': installer_ends[0] - starts[0],
        'to the archiver': starts[1] - installer_ends[0],
        'archiver': tool_end - tool_begin,
        'after it': starts[2] - tool_end,
        'installer 2': installer_ends[1] - starts[2],
        'end': end - installer_ends[1],
        'batch syncs': sum(syncs),
    }
    got['chain'] = end - begin - got['archiver']
    return got


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=9)
    parser.add_argument('--files', type=int, default=1000)
    parser.add_argument('--dirs', type=int, default=100)
    parser.add_argument('--kind', default='zip', choices=['zip', 'arj'])
    parser.add_argument('--names', default='upper', choices=['upper', 'lower'])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--dir', default=None, help='where the drives go')
    args = parser.parse_args()
    if not os.access(os.path.join(TRACING, 'trace'), os.W_OK):
        sys.exit('chain_timeline.py needs root and %s' % TRACING)

    work = tempfile.mkdtemp(prefix='qltimeline.', dir=args.dir or args.build)
    try:
        disk, dest = os.path.join(work, 'a'), os.path.join(work, 'c')
        shutil.copytree(os.path.join(args.build, 'samples', 'disk1'), disk)
        upper = args.names == 'upper'
        if args.kind == 'zip':
            archive = os.path.join(disk, 'BASE.ZIP')
            archives.make_zip(archive, args.files, args.dirs, upper)
            bare = [shutil.which('unzip'), '-o', archive]
            keys = b'AQ'
        else:
            archive = os.path.join(disk, 'FONTS.ARJ')
            os.remove(archive)
            archives.make_arj(archive, args.files, args.dirs, upper, work)
            bare = [shutil.which('arj'), 'x', '-y', archive]
            keys = b'BQ'
        env = {'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8', 'HOME': work,
               'QLSETUP_DRIVE_A': disk, 'QLSETUP_DRIVE_C': dest}
        qlsetup = os.path.join(args.build, 'bin', 'qlsetup')
        found = {}
        for run in range(args.runs):
            # In pairs, in alternating order, as bench/archives.py runs them.
            for who in (('bare', 'qlsetup') if run % 2 == 0 else ('qlsetup', 'bare')):
                shutil.rmtree(dest, ignore_errors=True)
                os.mkdir(dest)
                if who == 'bare':
                    events = traced_run(bare, env, dest, b'')
                    tool = os.path.basename(bare[0])
                    ms = ([at for at, c, w in events if c == tool and w.startswith('sched_process_exit')][0] -
                          [at for at, c, w in events if c == tool and w.startswith('sched_process_exec')][0])
                    found.setdefault('bare archiver', []).append(ms)
                    continue
                for name, ms in parts(traced_run([qlsetup, 'a', 'c'], env, dest, keys)).items():
                    found.setdefault(name, []).append(ms)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('%s, %d files in %d folder(s), %s-case names; medians of %d runs; load %s' % (
        args.kind.upper(), args.files, args.dirs, args.names, args.runs,
        open('/proc/loadavg').read().split()[0]))
    print()
    print('| part | ms (median) | lowest-highest |')
    print('|---|---|---|')
    for name, values in found.items():
        print('| %s | %.2f | %.2f-%.2f |' % (name, statistics.median(values), min(values),
                                            max(values)))


if __name__ == '__main__':
    main()
