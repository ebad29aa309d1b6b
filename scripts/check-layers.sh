#!/usr/bin/env bash
# Fails when a file includes a header of a folder that its own folder may not
# use. Every include is written from the repository's root, so the link alone
# would let any file reach any header; this holds them to the layers that
# CMakeLists.txt links: platform at the bottom; media; screen and batch on
# media; driver on those; shell on platform alone; tools on everything.
# A folder's tests may also use the test support in tests/.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A may_use=(
  [platform]="platform"
  [media]="media platform"
  [screen]="screen media platform"
  [batch]="batch media platform"
  [driver]="driver screen batch media platform"
  [shell]="shell platform"
  [tools]="tools driver screen batch media shell platform"
)
# The test support sits on platform, so that every layer's tests may use it.
may_use_support="tests platform"

status=0
check() {  # file, the folders it may use
  local file=$1 allowed=" $2 " line folder
  while IFS= read -r line; do
    folder=${line#*\"}
    folder=${folder%%/*}
    if [[ $allowed != *" $folder "* ]]; then
      echo "$file: includes a header of $folder/, which its folder may not use: $line"
      status=1
    fi
  done < <(grep -E '^\s*#\s*include\s*"[A-Za-z0-9_]+/' "$file" || true)
}

for dir in "${!may_use[@]}"; do
  while IFS= read -r -d '' file; do
    allowed=${may_use[$dir]}
    [[ $file == *_test.cpp || $file == *_test_support.* ]] && allowed="$allowed tests"
    check "$file" "$allowed"
  done < <(find "$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
done
# The test support and programs of tests/ (its own tests run the whole chain
# and may use any layer).
while IFS= read -r -d '' file; do
  check "$file" "$may_use_support"
done < <(find tests -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' -print0)
exit $status
