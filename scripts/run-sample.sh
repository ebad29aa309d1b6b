#!/usr/bin/env bash
# Builds the installer and runs it in this terminal on the bundled sample
# disk 1 (drive A), installing onto a fresh destination folder (drive C).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

dest=${QLSETUP_DEST:-$(mktemp -d -t qlsetup-dest.XXXXXX)}
echo "destination drive C: $dest"
export QLSETUP_DRIVE_A=$PWD/samples/disk1
export QLSETUP_DRIVE_C=$dest
cd "$dest"
exec "$OLDPWD/build/bin/ql____p" a c
