#!/usr/bin/env python3
"""Archive benchmark (not part of the tests): what installing an archive of
many files through the chain costs against bare `unzip -o` of the same
archive into an empty folder, on the same file system, side by side.

For each archive the runs are interleaved (bare unzip, qlcmd, qlsetup, then
again) and the medians are compared; the figures are ratios to bare unzip.
Wall time and peak memory come from bench/spawn.c (wait4), so the peak is the
largest of the program and the programs it waited for (unzip among them).

  qlcmd    qlcmd /c unzip -o A:\\BIG.ZIP, on an empty drive C
  qlsetup  qlsetup a c on a copy of sample disk 1 whose BASE.ZIP is the
           archive, keys A (the archive) and Q: the whole chain, installer
           runs included
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import paired  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

CASES = [
    # (label, files, directories)
    ('8,000 files in one directory', 8000, 1),
    ('16,000 files in one directory', 16000, 1),
    ('40,000 files over 100 directories', 40000, 100),
    ('100,000 files over 100 directories', 100000, 100),
]


def make_archive(path, files, dirs):
    # Small files, as in a TeX font directory; lower-case names, as zip keeps
    # them from a Unix tree.
    body = bytes(range(256)) * 2
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(files):
            d = i % dirs
            folder = 'emtex/pk' if dirs == 1 else 'emtex/fonts/d%03d' % d
            z.writestr('%s/f%06d.pk' % (folder, i), body[: 200 + i % 300])


def spawn(launcher, argv, env, cwd, stdin=b''):
    out = subprocess.run([launcher] + argv, env=env, cwd=cwd, input=stdin,
                         stdout=subprocess.PIPE, check=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--dir', default=None,
                        help='where the drives go (default: a folder in the build tree)')
    parser.add_argument('--only', type=int, default=None, help='run only case N (from 1)')
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'),
                        help='the build tree whose bin/ and samples/ are measured')
    args = parser.parse_args()

    bindir = os.path.join(args.build, 'bin')
    base = args.dir or args.build
    work = tempfile.mkdtemp(prefix='archbench.', dir=base)
    launcher = os.path.join(work, 'spawn')
    subprocess.run(['cc', '-O2', os.path.join(HERE, 'spawn.c'), '-o', launcher], check=True)
    unzip = shutil.which('unzip')
    fs = subprocess.run(['stat', '-f', '-c', '%T', work], stdout=subprocess.PIPE,
                        text=True).stdout.strip()
    print('file system: %s, medians of %d interleaved runs, ratios from paired runs '
          '(median and range); %s' % (fs, args.runs, paired.load_line()))
    print()
    print('| archive | bare unzip -o | qlcmd | ratio | qlsetup | ratio | '
          'peak KiB unzip | qlcmd | qlsetup |')
    print('|---|---|---|---|---|---|---|---|---|')
    try:
        for n, (label, files, dirs) in enumerate(CASES, 1):
            if args.only and n != args.only:
                continue
            disk = os.path.join(work, 'a')
            shutil.rmtree(disk, ignore_errors=True)
            shutil.copytree(os.path.join(bindir, '..', 'samples', 'disk1'), disk)
            archive = os.path.join(disk, 'BASE.ZIP')
            make_archive(archive, files, dirs)
            times = {'bare': [], 'qlcmd': [], 'qlsetup': []}
            peaks = {'bare': [], 'qlcmd': [], 'qlsetup': []}
            for _ in range(args.runs):
                for kind in ('bare', 'qlcmd', 'qlsetup'):
                    dest = os.path.join(work, 'c')
                    shutil.rmtree(dest, ignore_errors=True)
                    os.mkdir(dest)
                    env = {'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8',
                           'QLSETUP_DRIVE_A': disk, 'QLSETUP_DRIVE_C': dest}
                    if kind == 'bare':
                        r = spawn(launcher, [unzip, '-o', archive], env, dest)
                    elif kind == 'qlcmd':
                        r = spawn(launcher, [os.path.join(bindir, 'qlcmd'), '/c', 'unzip', '-o',
                                             'A:\\BASE.ZIP'], env, dest)
                    else:
                        r = spawn(launcher, [os.path.join(bindir, 'qlsetup'), 'a', 'c'], env,
                                  dest, b'AQ')
                    ms, kib, code = r
                    if code not in (0, 4):
                        sys.exit('%s failed with %d on %s' % (kind, code, label))
                    count = sum(len(f) for _, _, f in os.walk(dest))
                    if count < files:
                        sys.exit('%s left %d of %d files on %s' % (kind, count, files, label))
                    times[kind].append(ms)
                    peaks[kind].append(kib)
            med = {k: statistics.median(v) for k, v in times.items()}
            print('| %s | %.0f ms | %.0f ms | %s | %.0f ms | %s | %d | %d | %d |' % (
                label, med['bare'], med['qlcmd'],
                paired.summary(paired.ratios(times['qlcmd'], times['bare'])),
                med['qlsetup'], paired.summary(paired.ratios(times['qlsetup'], times['bare'])),
                max(peaks['bare']), max(peaks['qlcmd']), max(peaks['qlsetup'])))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    print('after: %s' % paired.load_line())


if __name__ == '__main__':
    main()
