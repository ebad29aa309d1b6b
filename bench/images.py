#!/usr/bin/env python3
"""Disk images against folder drives, side by side in one run (medians of
interleaved runs):

1. `ql____p a c` headless (key Q, a fresh destination folder) with drive A
   the sample disk 1 as a folder, then as a 1.44 MB floppy image.
2. `qlsetup a c` on sample disk 1 (keys A then Q) into a dense 100 MB FAT16
   hard-disk image (filled with files first) and into a folder holding the
   same files, next to one `cp` of that image and one `cp` + `sync` of it
   (what a durable copy-and-replace costs at least; the session syncs its
   new image and frees the old one before it ends).
3. `qlsetup a c` (keys A then Q) on sample disk 1 whose BASE.ZIP holds
   2,000 small files, into a FAT16 image already holding 5,000 files in 50
   folders and into a folder holding the same: every file placed on the
   image is a room check. With --before BIN the image run is also made with
   another build's programs (the reference), side by side.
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


def part_dense(args, work, base_env):
    floppy = os.path.join(args.samples, 'disk1.img')
    # 2. A session into a dense hard-disk image.
    files_dir = os.path.join(work, 'files')
    count, total = dense_files(files_dir, args.megabytes * 9 // 10)
    pristine = os.path.join(work, 'dense.img')
    sectors = args.megabytes * 2048
    with open(pristine, 'wb') as f:
        f.truncate(sectors * 512)
    mtools('mformat', '-i', pristine, '-T', str(sectors), '-h', '16', '-s', '63', '-v', 'DENSE',
           '::')
    mtools('mcopy', '-i', pristine, '-s', '-m', *[os.path.join(files_dir, d)
                                                   for d in sorted(os.listdir(files_dir))], '::/')
    session = {'folder': [], 'image': [], 'cp': [], 'cpsync': []}
    for run in range(args.runs):
        image = os.path.join(work, 'dosc.img')
        shutil.copyfile(pristine, image)
        folder = os.path.join(work, 'dosc')
        shutil.copytree(files_dir, folder)
        subprocess.run(['sync'])
        for kind, c in (('folder', folder), ('image', image)):
            env = dict(base_env, QLSETUP_DRIVE_A=floppy, QLSETUP_DRIVE_C=c)
            ms, code = timed([os.path.join(args.bin, 'qlsetup'), 'a', 'c'], env, work, b'AQ')
            assert code == 4, (kind, code)
            session[kind].append(ms)
        copy = os.path.join(work, 'copy.img')
        start = time.perf_counter()
        subprocess.run(['cp', image, copy], check=True)
        session['cp'].append((time.perf_counter() - start) * 1000)
        os.remove(copy)
        subprocess.run(['sync'])
        # What a sound copy-and-replace must at least cost: the copy, and
        # its data on the disk.
        start = time.perf_counter()
        subprocess.run(['cp', image, copy], check=True)
        subprocess.run(['sync', copy], check=True)
        session['cpsync'].append((time.perf_counter() - start) * 1000)
        os.remove(copy)
        os.remove(image)
        shutil.rmtree(folder)
        subprocess.run(['sync'])  # every removal's freeing done before the next run
    s_folder = statistics.median(session['folder'])
    s_image = statistics.median(session['image'])
    s_cp = statistics.median(session['cp'])
    s_sync = statistics.median(session['cpsync'])
    # The session's write-back is synced (data, rename, folder) and frees
    # the old image before it ends: its cost beside one cp + sync.
    extra = statistics.median([i - f for i, f in zip(session['image'], session['folder'])])
    return ('| qlsetup a c, keys A Q, sample disk 1 into a dense %d MB FAT16 image (%d files, %.0f MB)'
            ' | %.1f | %.1f | %.1f | %.1f (1.5 x cp + sync %.1f; cp alone %.1f): %.2f x cp + sync, %s | %s |'
            % (args.megabytes, count, total / 1048576, s_folder, s_image, extra,
               1.5 * s_sync, s_sync, s_cp, extra / s_sync, 'yes' if extra <= 1.5 * s_sync else 'no',
               paired.summary(paired.ratios(session['image'], session['folder']))))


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
            assert code == 4, (kind, code)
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
    parser.add_argument('--megabytes', type=int, default=100)
    parser.add_argument('--parts', default='123', help='which measurements to run (default: 123)')
    parser.add_argument('--before', default=None,
                        help="another build's bin/ for the third measurement's reference run")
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
            rows.append(part_dense(args, work, base_env))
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
