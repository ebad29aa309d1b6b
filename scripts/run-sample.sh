#!/usr/bin/env bash
# Builds the five programs, their man pages and the sample disks (not the
# tests), so that "cmake --install build --prefix P" works after it; then runs
#   qlsetup --drive A=<sample disk 1> --drive C=<a fresh folder> a c
# in this terminal. The menu comes back after each package until Q.
#   QLSETUP_DEST=DIR   use DIR as drive C (to go on with a later disk)
#   QLSETUP_DISK=disk2 put the sample disk 2 in drive A instead
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${QL_RUN_PACKAGES[@]}"

echo "== configuring build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "== building the programs and the sample disks"
cmake --build build -j "$(nproc)" --target programs

dest=${QLSETUP_DEST:-$(mktemp -d -t qlsetup-dest.XXXXXX)}
disk=${QLSETUP_DISK:-disk1}
cmd=(build/bin/qlsetup --drive "A=build/samples/$disk" --drive "C=$dest" a c)
echo "== ${cmd[*]}"
exec "${cmd[@]}"
