#!/usr/bin/env bash
# Builds the sample distribution into OUT (disk1, disk2): the files of
# samples/diskN, plus the package archives that Debian's zip and arj make
# from the folders in samples/packages; and the same disks as 1.44 MB floppy
# images made by mtools (disk1.img, disk2.img, labels QLDISK1 and QLDISK2).
set -euo pipefail
samples=$(cd "$(dirname "$0")/../samples" && pwd)
out=$1
for tool in zip arj mformat mcopy; do
  command -v "$tool" >/dev/null || { echo "make-sample-disks: $tool is not installed" >&2; exit 1; }
done
rm -rf "$out.new"
mkdir -p "$out.new"
cp -R "$samples/disk1" "$samples/disk2" "$out.new/"
(cd "$samples/packages/base" && zip -qrX "$out.new/disk1/BASE.ZIP" emtex)
(cd "$samples/packages/fonts" && arj a -r -y -i "$out.new/disk1/FONTS.ARJ" EMTEX >/dev/null)
(cd "$samples/packages/graphics" && zip -qrX "$out.new/disk2/GRAPHICS.ZIP" emtex)
for n in 1 2; do
  image="$out.new/disk$n.img"
  # A fixed serial number, so that the same disks make the same images.
  MTOOLSRC=/dev/null mformat -C -f 1440 -v "QLDISK$n" -N "0000000$n" -i "$image" ::
  MTOOLSRC=/dev/null mcopy -s -m -i "$image" "$out.new/disk$n"/* ::/
done
rm -rf "$out"
mv "$out.new" "$out"
