#!/usr/bin/env bash
# Fails when a file includes a header that its folder may not use. Every
# include is written from the repository's root, so the link alone would let
# any file reach any header; this holds them to the layers that
# CMakeLists.txt links. An entry is a folder (any of its headers) or one
# header.
#   host   processes; nothing of ours
#   term   the console model and its displays; host
#   image  FAT images through mtools; host and the DOS names
#   cli    options, man pages, the drives a command line writes; the same,
#          and the names of the chain's hand-off (dos/chain_handoff.h)
#   dos    the DOS machine; term, image, host
#   media, screen, batch, driver: the installer, which sees only the Dos
#          seam, the DOS names and the console; its main files wire the rest
#   shell  the interpreter and the chain; dos, cli and below (qlsetup's
#          main file also wires the installer, whose plan it makes)
#   tools  everything
# Tests and main files may also use any layer below their own, and tests the
# test support in tests/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${QL_LAYERS_ROOT:-.}

installer_sees="term dos/dos.h dos/text_file.h dos/dos_name.h dos/install_batch_start.h"
below_installer="term dos image cli host"
declare -A may_use=(
  [host]="host"
  [term]="term host"
  [image]="image host dos/dos_name.h"
  [cli]="cli host dos/dos_name.h dos/chain_handoff.h"
  [dos]="dos term image host"
  [media]="media $installer_sees"
  [screen]="screen media $installer_sees"
  [batch]="batch media $installer_sees"
  [driver]="driver screen batch media $installer_sees"
  [shell]="shell dos term image cli host"
  [tools]="tools driver screen batch media shell dos term image cli host"
)
declare -A wiring=(
  [media]="$below_installer"
  [screen]="media $below_installer"
  [batch]="media $below_installer"
  [driver]="screen batch media $below_installer"
  [shell]="driver screen batch media"
)
# The test support sits on the lower layers, so that every layer's tests may
# use it.
may_use_support="tests dos term image cli host"

status=0
check() {  # file, what it may use
  local file=$1 allowed=" $2 " line header folder
  while IFS= read -r line; do
    header=${line#*\"}
    header=${header%%\"*}
    folder=${header%%/*}
    if [[ $allowed != *" $folder "* && $allowed != *" $header "* ]]; then
      echo "$file: includes $header, which its folder may not use: $line"
      status=1
    fi
  done < <(grep -E '^\s*#\s*include\s*"[A-Za-z0-9_]+/' "$file" || true)
}

for dir in "${!may_use[@]}"; do
  [[ -d $root/$dir ]] || continue
  while IFS= read -r -d '' file; do
    allowed=${may_use[$dir]}
    case $file in
      *_test.cpp | *_test_support.*) allowed="$allowed ${wiring[$dir]:-} tests" ;;
      # In shell/, only qlsetup's main file wires the installer.
      */shell/*_main.cpp) [[ $file == */qlsetup_main.cpp ]] && allowed="$allowed ${wiring[$dir]}" ;;
      *_main.cpp) allowed="$allowed ${wiring[$dir]:-}" ;;
    esac
    check "$file" "$allowed"
  done < <(find "$root/$dir" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
done
# The test support and programs of tests/ (its own tests run the whole chain
# and may use any layer).
while IFS= read -r -d '' file; do
  check "$file" "$may_use_support"
done < <(find "$root/tests" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' -print0)
exit $status
