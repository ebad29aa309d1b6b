#!/usr/bin/env python3
"""Archive benchmark (not part of the tests): what installing an archive of
many files through the whole chain costs against the bare archiver on the
same archive into an empty folder of the same file system, side by side.

Each case is a ZIP or an ARJ of small files (200 to 500 bytes, as in a TeX
font directory), in one folder or over 100, with names in upper case (as
DOS made them, nothing to rename) or in lower case (as zip and arj keep
them from a Unix tree, every name changed). A run is a pair, one right
after the other on a fresh empty destination, in alternating order:

  bare     unzip -o ARCHIVE / arj x -y ARCHIVE in an empty folder
  qlsetup  qlsetup a c on a copy of sample disk 1 whose BASE.ZIP (key A) or
           FONTS.ARJ (key B) is the archive, then Q: the installer twice,
           the install batch, the archiver into the drive's staging folder,
           the move-in

The ratio of each pair is taken, and the median of the ratios is reported
with their spread (lowest and highest), beside the medians of the times,
qlsetup's peak memory (the largest of it and the programs it waited for,
from bench/spawn.c's wait4) and the machine's load average.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

BODY = bytes(range(256)) * 2


def names(files, dirs, upper):
    for i in range(files):
        folder = 'emtex/pk' if dirs == 1 else 'emtex/fonts/d%03d' % (i % dirs)
        name = '%s/f%06d.pk' % (folder, i)
        yield (name.upper() if upper else name), BODY[: 200 + i % 300]


def make_zip(path, files, dirs, upper):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, body in names(files, dirs, upper):
            z.writestr(name, body)


def make_arj(path, files, dirs, upper, work):
    stage = tempfile.mkdtemp(prefix='arjstage.', dir=work)
    try:
        for name, body in names(files, dirs, upper):
            full = os.path.join(stage, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'wb') as f:
                f.write(body)
        top = 'EMTEX' if upper else 'emtex'
        subprocess.run(['arj', 'a', '-r', '-y', path, top], cwd=stage, check=True,
                       stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def spawn(launcher, argv, env, cwd, stdin=b''):
    out = subprocess.run([launcher] + argv, env=env, cwd=cwd, input=stdin,
                         stdout=subprocess.PIPE, check=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def count_files(folder):
    return sum(len(f) for _, _, f in os.walk(folder))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=5, help='pairs per case')
    parser.add_argument('--sizes', default='1000,16000,128000',
                        help='numbers of files, comma-separated')
    parser.add_argument('--kinds', default='zip,arj')
    parser.add_argument('--dirs', default='1,100')
    parser.add_argument('--names', default='upper,lower')
    parser.add_argument('--dir', default=None,
                        help='where the drives go (default: a folder in the build tree)')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'),
                        help='the build tree whose bin/ and samples/ are measured')
    args = parser.parse_args()

    bindir = os.path.join(args.build, 'bin')
    work = tempfile.mkdtemp(prefix='archbench.', dir=args.dir or args.build)
    launcher = os.path.join(work, 'spawn')
    subprocess.run(['cc', '-O2', os.path.join(HERE, 'spawn.c'), '-o', launcher], check=True)
    fs = subprocess.run(['stat', '-f', '-c', '%T', work], stdout=subprocess.PIPE,
                        text=True).stdout.strip()
    print('file system: %s; %d paired runs per case, alternating order; load average at '
          'the start: %s' % (fs, args.runs, ' '.join(open('/proc/loadavg').read().split()[:3])))
    print('target: at most 1.10 with upper-case names, 1.30 with lower-case names')
    print()
    print('| archive | files | folders | names | bare | qlsetup | ratio (median) | spread | '
          'target met | qlsetup peak KiB | load |')
    print('|---|---|---|---|---|---|---|---|---|---|---|')
    try:
        for kind in args.kinds.split(','):
            for files in [int(n) for n in args.sizes.split(',')]:
                for dirs in [int(n) for n in args.dirs.split(',')]:
                    for case in args.names.split(','):
                        run_case(args, bindir, work, launcher, kind, files, dirs, case)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_case(args, bindir, work, launcher, kind, files, dirs, case):
    upper = case == 'upper'
    disk = os.path.join(work, 'a')
    shutil.rmtree(disk, ignore_errors=True)
    shutil.copytree(os.path.join(args.build, 'samples', 'disk1'), disk)
    if kind == 'zip':
        archive = os.path.join(disk, 'BASE.ZIP')
        make_zip(archive, files, dirs, upper)
        bare = [shutil.which('unzip'), '-o', archive]
        keys = b'AQ'
    else:
        archive = os.path.join(disk, 'FONTS.ARJ')
        os.remove(archive)
        make_arj(archive, files, dirs, upper, work)
        bare = [shutil.which('arj'), 'x', '-y', archive]
        keys = b'BQ'
    ratios, times, peaks = [], {'bare': [], 'qlsetup': []}, []
    for run in range(args.runs):
        pair = {}
        order = ('bare', 'qlsetup') if run % 2 == 0 else ('qlsetup', 'bare')
        for who in order:
            dest = os.path.join(work, 'c')
            shutil.rmtree(dest, ignore_errors=True)
            os.mkdir(dest)
            env = {'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8', 'HOME': work,
                   'QLSETUP_DRIVE_A': disk, 'QLSETUP_DRIVE_C': dest}
            if who == 'bare':
                ms, kib, code = spawn(launcher, bare, env, dest)
            else:
                ms, kib, code = spawn(launcher, [os.path.join(bindir, 'qlsetup'), 'a', 'c'], env,
                                      dest, keys)
                peaks.append(kib)
            if code not in (0, 4):
                sys.exit('%s failed with %d on %s' % (who, code, archive))
            if count_files(dest) < files:
                sys.exit('%s left %d of %d files' % (who, count_files(dest), files))
            pair[who] = ms
            times[who].append(ms)
        ratios.append(pair['qlsetup'] / pair['bare'])
    ratio = statistics.median(ratios)
    target = 1.10 if upper else 1.30
    load = open('/proc/loadavg').read().split()[0]
    print('| %s | %d | %d | %s | %.0f ms | %.0f ms | %.2f | %.2f-%.2f | %s | %d | %s |' % (
        kind.upper(), files, dirs, case, statistics.median(times['bare']),
        statistics.median(times['qlsetup']), ratio, min(ratios), max(ratios),
        'yes' if ratio <= target else 'no', max(peaks), load))
    sys.stdout.flush()


if __name__ == '__main__':
    main()
