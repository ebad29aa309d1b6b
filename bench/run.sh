#!/usr/bin/env bash
# Terminal benchmark (not part of the tests): builds the programs, installs
# dialog and whiptail to compare with (Debian packages, as root) and prints
# the table of bytes and times. Extra arguments go to bench/bench.py, e.g.
#   bench/run.sh --runs 11 --term linux --lang C
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages
QL_PACKAGES=(dialog whiptail gcc)
command -v python3 >/dev/null || QL_PACKAGES+=(python3)
ensure_packages
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target ql____p terminal_probe >/dev/null
exec python3 bench/bench.py --disk samples/disk1 --disk bench/disks/full11 "$@"
