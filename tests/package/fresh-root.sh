#!/usr/bin/env bash
# Makes (once) a minimal Debian 12 root for the package tests, kept in the
# project's cache folder, and prints its path. The mirror is this machine's own.
#   fresh-root.sh            (root and debootstrap needed)
set -euo pipefail
cache=${ZENTRIK_CACHE:-/var/cache/zentrik}
root=$cache/bookworm-minbase
mkdir -p "$cache"
exec 9>"$root.lock"
flock 9
if [[ ! -x $root/usr/bin/apt-get ]]; then
  mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
           true)
  mirror=${mirror:-http://deb.debian.org/debian}
  rm -rf "$root.tmp"
  if ! debootstrap --variant=minbase bookworm "$root.tmp" "$mirror" >"$root.log" 2>&1; then
    tail -20 "$root.log" >&2
    exit 1
  fi
  # This machine's sources (the release and its updates) replace debootstrap's one line.
  if cp /etc/apt/sources.list.d/debian.sources "$root.tmp/etc/apt/sources.list.d/" 2>/dev/null; then
    rm -f "$root.tmp/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$root.tmp/etc/resolv.conf" 2>/dev/null || true
  chroot "$root.tmp" apt-get update -qq >>"$root.log" 2>&1 || { tail -20 "$root.log" >&2; exit 1; }
  mv "$root.tmp" "$root"
fi
echo "$root"
