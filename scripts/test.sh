#!/usr/bin/env bash
# Installs what is missing (as root, through apt-get), builds the installer
# and runs every test, runs each fuzz target briefly, then builds again with
# ASan + UBSan and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages

jobs=$(nproc)
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_WERROR=ON -DBUILD_TESTING=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

build_and_test build
# A short, bounded run of every fuzz target; fuzz/run.sh SECONDS runs longer.
QL_WERROR=ON fuzz/run.sh "${QL_FUZZ_SECONDS:-30}"
build_and_test build-asan -DQL_SANITIZE=ON
