#!/usr/bin/env bash
# Builds the sample distribution into OUT (disk1, disk2): the files of
# samples/diskN, plus the package archives that Debian's zip and arj make
# from the folders in samples/packages.
set -euo pipefail
samples=$(cd "$(dirname "$0")/../samples" && pwd)
out=$1
for tool in zip arj; do
  command -v "$tool" >/dev/null || { echo "make-sample-disks: $tool is not installed" >&2; exit 1; }
done
rm -rf "$out.new"
mkdir -p "$out.new"
cp -R "$samples/disk1" "$samples/disk2" "$out.new/"
(cd "$samples/packages/base" && zip -qrX "$out.new/disk1/BASE.ZIP" emtex)
(cd "$samples/packages/fonts" && arj a -r -y -i "$out.new/disk1/FONTS.ARJ" EMTEX >/dev/null)
(cd "$samples/packages/graphics" && zip -qrX "$out.new/disk2/GRAPHICS.ZIP" emtex)
rm -rf "$out"
mv "$out.new" "$out"
