#!/usr/bin/env python3
"""Disk images against folder drives, side by side in one run (medians of
interleaved runs):

1. `ql____p a c` headless (key Q, a fresh destination folder) with drive A
   the sample disk 1 as a folder, then as a 1.44 MB floppy image.
2. `qlsetup a c` on sample disk 1 (keys A then Q) into FAT16 hard-disk
   images of 100 MB and 1 GB (--sizes), 90% and 5% full of files (--fills)
   and into a folder holding the same files, next to one `cp` of that image
   and one `cp` + `sync` of it (what a durable copy-and-replace costs at
   least; the target: the image adds at most 1.5 times that). Each run
   ends with a `sync` counted in its time, so that what a run leaves for
   the disk to do is its own and done before the next run; the ratio is
   taken per run, its median and middle half printed. With --before BIN
   also another build's image run.
3. `qlsetup a c` (keys A then Q) on sample disk 1 whose BASE.ZIP holds
   2,000 small files, into a FAT16 image already holding 5,000 files in 50
   folders and into a folder holding the same: every file placed on the
   image is a room check. With --before BIN the image run is also made with
   another build's programs (the reference), side by side.
4. `qlsetup a c` (keys A then Q) on sample disk 1 whose BASE.ZIP holds one
   stored 1 MB file, into a 1 GB FAT16 image 5% full and into a folder
   holding the same files: what the image adds, paired per run (the
   target: within 50 ms).
"""
import argparse
import os
import sys
import shutil
import statistics
import subprocess
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import paired  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def mtools(*args):
    subprocess.run(list(args), check=True, env=dict(os.environ, MTOOLSRC='/dev/null'),
                   stdout=subprocess.DEVNULL)


def timed(argv, env, cwd, keys):
    start = time.perf_counter()
    done = subprocess.run(argv, env=env, cwd=cwd, input=keys, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120)
    elapsed = (time.perf_counter() - start) * 1000
    return elapsed, done.returncode


def dense_files(folder, megabytes):
    """Files of 64 KB to 1 MB in 16 folders, about `megabytes` in all."""
    os.makedirs(folder, exist_ok=True)
    total, n = 0, 0
    sizes = [65536, 262144, 1048576, 131072]
    while total < megabytes * 1024 * 1024:
        sub = os.path.join(folder, 'DATA%02d' % (n % 16))
        os.makedirs(sub, exist_ok=True)
        size = sizes[n % len(sizes)]
        with open(os.path.join(sub, 'F%05d.BIN' % n), 'wb') as f:
            f.write(os.urandom(size))
        total += size
        n += 1
    return n, total


def many_files(folder, count, dirs):
    """Small files, as in a TeX font directory; one folder of them is the
    archive's, so that its files are placed one by one, each checked."""
    for i in range(count):
        sub = os.path.join(folder, *(['EMTEX', 'PK'] if i % dirs == 0 else ['OLD%02d' % (i % dirs)]))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, 'F%05d.PK' % i), 'wb') as f:
            f.write(b'p' * (200 + i % 300))


def part_floppy(args, work, base_env):
    disk1 = os.path.join(args.samples, 'disk1')
    floppy = os.path.join(args.samples, 'disk1.img')
    # 1. The installer alone, floppy image against folder.
    rows = {'folder': [], 'image': []}
    for run in range(args.runs):
        for kind, a in (('folder', disk1), ('image', floppy)):
            dest = os.path.join(work, 'c%d%s' % (run, kind))
            os.mkdir(dest)
            env = dict(base_env, QLSETUP_DRIVE_A=a, QLSETUP_DRIVE_C=dest)
            ms, code = timed([os.path.join(args.bin, 'ql____p'), 'a', 'c'], env, dest, b'Q')
            assert code == 4, (kind, code)
            rows[kind].append(ms)
            shutil.rmtree(dest)
    folder_ms = statistics.median(rows['folder'])
    image_ms = statistics.median(rows['image'])
    return ('| ql____p a c, key Q, sample disk 1 (1.44 MB floppy image) | %.1f | %.1f | %.1f | 30 | %s |'
            % (folder_ms, image_ms, image_ms - folder_ms,
               paired.summary(paired.ratios(rows['image'], rows['folder']))))


def settle():
    """A sync, timed: what the last run left for the disk to do (the old
    image's freeing among it) is done before the next run starts."""
    start = time.perf_counter()
    subprocess.run(['sync'], check=True)
    return (time.perf_counter() - start) * 1000


def spread(values):
    """The middle half of values, as "low-high"."""
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return '%.2f-%.2f' % (q[0], q[2])


def filled_image(work, megabytes, fill):
    """A FAT16 hard-disk image of megabytes, fill percent of it files (and
    the same files in a folder): the image, the folder, their count and
    bytes."""
    files_dir = os.path.join(work, 'files-%d-%d' % (megabytes, fill))
    count, total = dense_files(files_dir, megabytes * fill // 100)
    pristine = os.path.join(work, 'dense-%d-%d.img' % (megabytes, fill))
    sectors = megabytes * 2048
    with open(pristine, 'wb') as f:
        f.truncate(sectors * 512)
    mtools('mformat', '-i', pristine, '-T', str(sectors), '-h', '16', '-s', '63', '-v', 'DENSE',
           '::')
    mtools('mcopy', '-i', pristine, '-s', '-m', *[os.path.join(files_dir, d)
                                                   for d in sorted(os.listdir(files_dir))], '::/')
    return pristine, files_dir, count, total


def part_dense(args, work, base_env, megabytes, fill):
    floppy = os.path.join(args.samples, 'disk1.img')
    # 2. A session into a hard-disk image, dense or mostly empty.
    pristine, files_dir, count, total = filled_image(work, megabytes, fill)
    kinds = [('folder', args.bin), ('image', args.bin)]
    if args.before:
        kinds.append(('before', args.before))
    session = {k: [] for k in [k for k, _ in kinds] + ['cp', 'cpsync']}
    for run in range(args.runs):
        image = os.path.join(work, 'dosc.img')
        folder = os.path.join(work, 'dosc')
        shutil.copytree(files_dir, folder)
        # Interleaved, the order turned each run.
        order = kinds if run % 2 == 0 else [kinds[0]] + kinds[1:][::-1]
        for kind, bindir in order:
            if kind != 'folder':
                shutil.copyfile(pristine, image)
            settle()
            c = folder if kind == 'folder' else image
            env = dict(base_env, QLSETUP_DRIVE_A=floppy, QLSETUP_DRIVE_C=c)
            ms, code = timed([os.path.join(bindir, 'qlsetup'), 'a', 'c'], env, work, b'AQ')
            assert code == 0, (kind, code)
            # What the session left to the disk counts as its own.
            session[kind].append(ms + settle())
            if kind != 'folder':
                os.remove(image)
        last = image
        shutil.copyfile(pristine, last)
        copy = os.path.join(work, 'copy.img')
        settle()
        start = time.perf_counter()
        subprocess.run(['cp', last, copy], check=True)
        session['cp'].append((time.perf_counter() - start) * 1000)
        os.remove(copy)
        settle()
        # What a sound copy-and-replace must at least cost: the copy, and
        # its data on the disk.
        start = time.perf_counter()
        subprocess.run(['cp', last, copy], check=True)
        subprocess.run(['sync', copy], check=True)
        session['cpsync'].append((time.perf_counter() - start) * 1000)
        os.remove(copy)
        os.remove(last)
        shutil.rmtree(folder)
        settle()
    med = statistics.median
    rows = []
    for kind, _ in kinds[1:]:
        # Per run: the image's cost beyond the folder, over that run's cp + sync.
        ratios = [(i - f) / c for i, f, c in zip(session[kind], session['folder'], session['cpsync'])]
        extra = med([i - f for i, f in zip(session[kind], session['folder'])])
        label = 'this build' if kind == 'image' else 'reference build (--before)'
        rows.append('| qlsetup a c, keys A Q, sample disk 1 into a %d MB FAT16 image, %d%% full (%d files,'
                    ' %.0f MB), %s | %.1f | %.1f | %.1f | cp + sync %.1f (cp alone %.1f): %.2f x'
                    ' (middle half %s), <= 1.5: %s | %s |'
                    % (megabytes, fill, count, total / 1048576, label,
                       med(session['folder']), med(session[kind]), extra, med(session['cpsync']),
                       med(session['cp']), med(ratios), spread(ratios),
                       'yes' if med(ratios) <= 1.5 else 'no',
                       paired.summary(paired.ratios(session[kind], session['folder']))))
    os.remove(pristine)
    shutil.rmtree(files_dir)
    return rows


def part_megabyte(args, work, base_env):
    """4. A session that writes 1 MB (a BASE.ZIP of one stored 1 MB file on
    a copy of sample disk 1) into a 1 GB image, 5% full, and into a folder
    holding the same files: what the image adds, paired per run."""
    disk = os.path.join(work, 'megabyte-a')
    shutil.copytree(os.path.join(args.samples, 'disk1'), disk)
    with zipfile.ZipFile(os.path.join(disk, 'BASE.ZIP'), 'w', zipfile.ZIP_STORED) as z:
        z.writestr('emtex/doc/big.dat', os.urandom(1 << 20))
    pristine, files_dir, count, total = filled_image(work, 1024, 5)
    times = {'folder': [], 'image': []}
    for run in range(args.runs):
        for kind in (('folder', 'image') if run % 2 == 0 else ('image', 'folder')):
            if kind == 'folder':
                c = os.path.join(work, 'megabyte-c')
                shutil.copytree(files_dir, c)
            else:
                c = os.path.join(work, 'megabyte-c.img')
                shutil.copyfile(pristine, c)
            settle()
            env = dict(base_env, QLSETUP_DRIVE_A=disk, QLSETUP_DRIVE_C=c)
            ms, code = timed([os.path.join(args.bin, 'qlsetup'), 'a', 'c'], env, work, b'AQ')
            assert code == 0, (kind, code)
            times[kind].append(ms + settle())
            if kind == 'folder':
                shutil.rmtree(c)
            else:
                os.remove(c)
            settle()
    os.remove(pristine)
    shutil.rmtree(files_dir)
    extra = [i - f for i, f in zip(times['image'], times['folder'])]
    med = statistics.median
    return ('| qlsetup a c, keys A Q, a BASE.ZIP of 1 MB into a 1024 MB FAT16 image, 5%% full (%d files,'
            ' %.0f MB) | %.1f | %.1f | %.1f (middle half %s) | within 50 ms: %s | %s |'
            % (count, total / 1048576, med(times['folder']), med(times['image']), med(extra),
               '%.1f-%.1f' % tuple(statistics.quantiles(extra, n=4)[0::2]) if len(extra) > 1
               else '-', 'yes' if med(extra) <= 50 else 'no',
               paired.summary(paired.ratios(times['image'], times['folder']))))


def checks(args, work, base_env):
    """The third measurement: many room checks on an image holding many files."""
    disk = os.path.join(work, 'checks-a')
    shutil.copytree(os.path.join(args.samples, 'disk1'), disk)
    with zipfile.ZipFile(os.path.join(disk, 'BASE.ZIP'), 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(args.install):
            z.writestr('emtex/pk/f%06d.pk' % i, bytes(range(256)) * 2)
    files_dir = os.path.join(work, 'checks-files')
    many_files(files_dir, args.holding, 50)
    pristine = os.path.join(work, 'checks.img')
    sectors = 64 * 2048
    with open(pristine, 'wb') as f:
        f.truncate(sectors * 512)
    mtools('mformat', '-i', pristine, '-T', str(sectors), '-h', '16', '-s', '63', '-v', 'MANY', '::')
    mtools('mcopy', '-i', pristine, '-s', '-m', *[os.path.join(files_dir, d)
                                                   for d in sorted(os.listdir(files_dir))], '::/')
    kinds = [('folder', args.bin), ('image', args.bin)]
    if args.before:
        kinds.append(('before', args.before))
    times = {k: [] for k, _ in kinds}
    for _ in range(args.runs):
        for kind, bindir in kinds:
            if kind == 'folder':
                c = os.path.join(work, 'checks-c')
                shutil.copytree(files_dir, c)
            else:
                c = os.path.join(work, 'checks-c.img')
                shutil.copyfile(pristine, c)
            subprocess.run(['sync'])
            env = dict(base_env, QLSETUP_DRIVE_A=disk, QLSETUP_DRIVE_C=c)
            ms, code = timed([os.path.join(bindir, 'qlsetup'), 'a', 'c'], env, work, b'AQ')
            assert code == 0, (kind, code)
            times[kind].append(ms)
            if kind == 'folder':
                shutil.rmtree(c)
            else:
                os.remove(c)
    out = {k: statistics.median(v) for k, v in times.items()}
    out['paired'] = paired.summary(paired.ratios(times['image'], times['folder']))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', default=os.path.join(ROOT, 'build', 'bin'))
    parser.add_argument('--samples', default=os.path.join(ROOT, 'build', 'samples'))
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('--sizes', default='100,1024',
                        help="second measurement: the images' sizes in MB")
    parser.add_argument('--fills', default='90,5',
                        help="second measurement: how full the images are, in percent")
    parser.add_argument('--parts', default='1234', help='which measurements to run (default: 1234)')
    parser.add_argument('--before', default=None,
                        help="another build's bin/ for the image runs of the second and third measurements")
    parser.add_argument('--install', type=int, default=2000, help="third measurement: the archive's files")
    parser.add_argument('--holding', type=int, default=5000, help="third measurement: the image's files")
    parser.add_argument('--work', default=None,
                        help='a folder for the images (default: beside the build)')
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix='qlbench-images.', dir=args.work or os.path.join(ROOT, 'build'))
    load_before = paired.load_line()
    try:
        base_env = {'PATH': '/usr/bin:/bin', 'HOME': work, 'LANG': 'C.UTF-8'}
        rows = []
        if '1' in args.parts:
            rows.append(part_floppy(args, work, base_env))
        if '2' in args.parts:
            for megabytes in [int(m) for m in args.sizes.split(',')]:
                for fill in [int(f) for f in args.fills.split(',')]:
                    rows.extend(part_dense(args, work, base_env, megabytes, fill))
        if '4' in args.parts:
            rows.append(part_megabyte(args, work, base_env))
        if '3' in args.parts:
            third = checks(args, work, base_env)
            label = ('qlsetup a c, keys A Q, a BASE.ZIP of %d files into a 64 MB FAT16 image'
                     ' holding %d files' % (args.install, args.holding))
            rows.append('| %s | %.1f | %.1f | %.1f | | %s |' % (
                label, third['folder'], third['image'], third['image'] - third['folder'],
                third['paired']))
            if 'before' in third:
                rows.append('| the same, image, reference build (--before) | | %.1f | %.1f | | |'
                            % (third['before'], third['before'] - third['folder']))

        print('medians of %d interleaved runs; before: %s; after: %s'
              % (args.runs, load_before, paired.load_line()))
        print()
        print('| run | folder ms | image ms | image - folder | limit | paired image / folder |')
        print('|---|---|---|---|---|---|')
        for row in rows:
            print(row)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
