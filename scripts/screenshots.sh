#!/usr/bin/env bash
# Builds the installer, runs it headless on the sample disk 1 and renders
# three of its screens into docs/images/ (SVG and PNG): the menu, the help
# screen reached with "?", and the failure shown when drive A holds no
# install list. Run it again whenever the screens change.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages
ensure_packages librsvg2-bin  # rsvg-convert, for the PNG pictures
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

root=$PWD
out=$root/docs/images
mkdir -p "$out"
work=$(mktemp -d -t qlsetup-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dest" "$work/wrongdisk"

# One installer run: $1 drive A's folder, $2 the keys, $3 the frames file.
run() {
  (cd "$work/dest" &&
    printf '%s' "$2" | env -i PATH="$PATH" QLSETUP_DRIVE_A="$1" QLSETUP_DRIVE_C="$work/dest" \
      QLSETUP_SCREEN="$3" "$root/build/bin/ql____p" a c >/dev/null 2>&1) || true
}

# The sample disk as the build assembles it (with its archives), else as it stands.
disk1=$root/build/samples/disk1
[[ -d $disk1 ]] || disk1=$root/samples/disk1

# Frame 1 is the menu, frame 2 the help screen waiting for its key.
run "$disk1" '?xq' "$work/menu.frames"
run "$work/wrongdisk" '' "$work/failure.frames"

render() {  # frames file, frame number, picture name
  "$root/build/bin/qlrender" --frame "$2" --png "$out/$3.png" "$1" "$out/$3.svg"
  echo "docs/images/$3.svg docs/images/$3.png"
}
render "$work/menu.frames" 1 menu
render "$work/menu.frames" 2 help
render "$work/failure.frames" -1 failure
