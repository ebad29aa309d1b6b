# Debian packages the project builds, tests and runs with.
QL_PACKAGES=(cmake make g++ libncurses-dev libgtest-dev libgmock-dev tmux arj unzip zip mtools
  clang libclang-rt-14-dev clang-format python3 librsvg2-bin groff-base attr dosbox mmdebstrap git
  linux-perf dosfstools strace)
# Only what building the programs and trying them on the sample disks needs
# (scripts/run-sample.sh): the build, ncursesw, the archivers, and mtools for
# the sample images and for image drives. scripts/fresh-machine.sh proves
# that it is enough.
QL_RUN_PACKAGES=(cmake make g++ libncurses-dev arj unzip zip mtools)

# ensure_packages [PACKAGE...]: those packages, or every package above.
ensure_packages() {
  local missing=() wanted=("$@")
  ((${#wanted[@]} > 0)) || wanted=("${QL_PACKAGES[@]}")
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing Debian packages: ${missing[*]} (install them as root)" >&2
    return 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
