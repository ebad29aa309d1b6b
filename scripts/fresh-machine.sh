#!/usr/bin/env bash
# Proves that the README's first command works on a fresh machine: makes a
# minimal Debian 12 (mmdebstrap --variant=apt, Debian's own packages), clones
# this checkout (its committed HEAD) into it under /root and runs
# scripts/run-sample.sh there as root, with standard input not a terminal.
# It must install what it needs, build everything, reach qlsetup, which runs
# headless and ends with "no key to read", and leave a build that
# "cmake --install build --prefix P" installs.
#   --test   then also run scripts/test.sh there (slow: every test, twice)
#   --keep   leave the machine in build/fresh-machine/root for a look
# The base system and the packages downloaded into it are kept in
# build/fresh-machine/ between runs; delete base.tar to make it anew.
# Needs root (chroot, mounts) and mmdebstrap.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD

run_tests=0 keep=0
for arg in "$@"; do
  case $arg in
    --test) run_tests=1 ;;
    --keep) keep=1 ;;
    *)
      echo "usage: scripts/fresh-machine.sh [--test] [--keep]" >&2
      exit 2
      ;;
  esac
done
if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-machine: needs root (chroot and mounts)" >&2
  exit 2
fi
if ! command -v mmdebstrap >/dev/null; then
  source scripts/packages.sh
  ensure_packages mmdebstrap
fi

cache=$checkout/build/fresh-machine
root=$cache/root
mkdir -p "$cache/apt-archives/partial" "$cache/apt-lists/partial"
if [[ ! -f $cache/base.tar || ! -s $cache/base.tar ]]; then
  rm -rf "$cache/base.tar"
  echo "== making a minimal Debian 12 in $cache/base.tar"
  mmdebstrap --variant=apt --format=tar --quiet bookworm "$cache/base.new.tar"
  mv "$cache/base.new.tar" "$cache/base.tar"
fi

rm -rf "$root"
mkdir -p "$root"
trap '((keep)) || rm -rf "$root"' EXIT
tar -C "$root" -xf "$cache/base.tar"
git clone --quiet "$checkout" "$root/root/qlsetup"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# Runs a command in the machine as root, in the clone, with a bare
# environment; the mounts live in a namespace of their own and go with it.
in_machine() {
  unshare --mount --propagation private -- bash -euc '
    root=$1 cache=$2
    shift 2
    # As on a machine of its own, / is a mount point (the tests that mount
    # a small file system make their mounts private from there).
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs tmpfs "$root/run"
    mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
    mount --bind "$cache/apt-lists" "$root/var/lib/apt/lists"
    # The UTF-8 locale and terminal type of a terminal session.
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=xterm \
      /bin/bash -c "cd /root/qlsetup && $*"
  ' in_machine "$root" "$cache" "$@"
}

failed=0
echo "== fresh machine: scripts/run-sample.sh </dev/null"
start=$SECONDS
set +e
in_machine scripts/run-sample.sh </dev/null >"$cache/run-sample.log" 2>&1
code=$?
set -e
echo "   exit code $code after $((SECONDS - start)) s (log: $cache/run-sample.log)"
if ! grep -q "no key to read" "$cache/run-sample.log"; then
  echo "fresh-machine: scripts/run-sample.sh did not reach a headless qlsetup:" >&2
  tail -n 30 "$cache/run-sample.log" >&2
  failed=1
fi

if ((!failed)); then
  echo "== fresh machine: cmake --install build --prefix /tmp/prefix"
  if in_machine 'cmake --install build --prefix /tmp/prefix >/dev/null &&
      for p in qlsetup qlcmd ql____p qlcheck qlrender; do
        test -x /tmp/prefix/bin/$p && test -s /tmp/prefix/share/man/man1/$p.1 || exit 1
      done' </dev/null >"$cache/install.log" 2>&1; then
    echo "   the five programs and their man pages installed"
  else
    echo "fresh-machine: cmake --install failed:" >&2
    tail -n 20 "$cache/install.log" >&2
    failed=1
  fi
fi

if ((!failed && run_tests)); then
  echo "== fresh machine: scripts/test.sh </dev/null"
  start=$SECONDS
  if in_machine scripts/test.sh </dev/null >"$cache/test.log" 2>&1; then
    echo "   passed after $((SECONDS - start)) s (log: $cache/test.log)"
  else
    echo "fresh-machine: scripts/test.sh failed after $((SECONDS - start)) s:" >&2
    tail -n 40 "$cache/test.log" >&2
    failed=1
  fi
fi

((failed)) && exit 1
echo "fresh-machine: passed"
