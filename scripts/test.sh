#!/usr/bin/env bash
# Installs what is missing (as root, through apt-get), builds the installer
# twice (plain, and with ASan + UBSan), runs every test in both builds, then
# runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages

jobs=$(nproc)
for variant in build build-asan; do
  flags=()
  [[ $variant == build-asan ]] && flags=(-DQL_SANITIZE=ON)
  cmake -S . -B "$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$variant" -j "$jobs"
  echo "== tests: $variant"
  (cd "$variant" && ctest --output-on-failure -j "$jobs")
done

# Every fuzz target for a short, bounded time; fuzz/run.sh SECONDS runs longer.
fuzz/run.sh "${QL_FUZZ_SECONDS:-30}"
