#!/usr/bin/env bash
# Builds everything, then runs "qlsetup a c" in this terminal: the sample
# disk 1 in drive A, a fresh destination folder as drive C. The menu comes
# back after each package until Q.
#   QLSETUP_DEST=DIR   use DIR as drive C (to go on with a later disk)
#   QLSETUP_DISK=disk2 put the sample disk 2 in drive A instead
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

dest=${QLSETUP_DEST:-$(mktemp -d -t qlsetup-dest.XXXXXX)}
disk=${QLSETUP_DISK:-disk1}
echo "drive A: $PWD/build/samples/$disk"
echo "drive C: $dest"
export QLSETUP_DRIVE_A=$PWD/build/samples/$disk
export QLSETUP_DRIVE_C=$dest
cd "$dest"
exec "$OLDPWD/build/bin/qlsetup" a c
