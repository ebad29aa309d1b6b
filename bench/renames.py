#!/usr/bin/env python3
"""What one rename per entry costs beside the archiver (not part of the
tests): the floor of an install whose names must all change case.

An archive of small files with lower-case names is unpacked by bare
`unzip -o -q` into an empty folder, then every entry is renamed to its
upper-case name in place, relative to an open descriptor of the folder (as
the move-in does), paired run by run. The floor ratio is (unzip + renames)
/ unzip: no install that changes every name can come in under it while
the archiver writes the names it finds in the archive.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
import zipfile

BODY = bytes(range(256)) * 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--files', type=int, default=16000)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--dir', default=None, help='where to work (default: TMPDIR)')
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='qlbench-renames.', dir=args.dir)
    try:
        archive = os.path.join(work, 'base.zip')
        with zipfile.ZipFile(archive, 'w', zipfile.ZIP_DEFLATED) as z:
            for i in range(args.files):
                z.writestr('f%06d.pk' % i, BODY[: 200 + i % 300])
        unzips, renames = [], []
        for run in range(args.runs):
            dest = os.path.join(work, 'd%d' % run)
            os.mkdir(dest)
            subprocess.run(['sync'], check=True)
            start = time.perf_counter()
            subprocess.run(['unzip', '-o', '-q', archive], cwd=dest, check=True)
            unzips.append(time.perf_counter() - start)
            fd = os.open(dest, os.O_RDONLY | os.O_DIRECTORY)
            names = os.listdir(fd)
            start = time.perf_counter()
            for name in names:
                os.rename(name, name.upper(), src_dir_fd=fd, dst_dir_fd=fd)
            renames.append(time.perf_counter() - start)
            os.close(fd)
            shutil.rmtree(dest)
        floors = [(u + r) / u for u, r in zip(unzips, renames)]
        per = 1e6 / args.files
        print('load average: %.2f %.2f %.2f; %d files, %d runs' % (os.getloadavg() + (args.files, args.runs)))
        print('| unzip per file | rename per file | floor ratio (median) | range |')
        print('|---|---|---|---|')
        print('| %.1f us | %.1f us | %.2f | %.2f-%.2f |' % (
            statistics.median(unzips) * per, statistics.median(renames) * per,
            statistics.median(floors), min(floors), max(floors)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
