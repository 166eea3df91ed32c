#!/usr/bin/env bash
# Makes (once) a minimal Debian root for the package tests, kept in the project's
# cache folder, and prints its path. The release is ZENTRIK_DEB_SUITE: bookworm (Debian
# 12, the default), trixie (Debian 13) or sid (unstable). The mirror is this machine's own.
#   fresh-root.sh            (root and debootstrap needed)
set -euo pipefail
cache=${ZENTRIK_CACHE:-/var/cache/zentrik}
suite=${ZENTRIK_DEB_SUITE:-bookworm}
root=$cache/$suite-minbase
mkdir -p "$cache"
exec 9>"$root.lock"
flock 9
if [[ ! -x $root/usr/bin/apt-get ]]; then
  sources=/etc/apt/sources.list.d/debian.sources
  mirror=$(awk '/^URIs:/{print $2; exit}' "$sources" 2>/dev/null || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  rm -rf "$root.tmp"
  if ! debootstrap --variant=minbase "$suite" "$root.tmp" "$mirror" >"$root.log" 2>&1; then
    tail -20 "$root.log" >&2
    exit 1
  fi
  # This machine's sources (the release and its updates) replace debootstrap's one line,
  # with the release's name. Unstable has neither updates nor security suites, and the
  # mirror may serve it as a snapshot whose Release file is past its Valid-Until.
  host=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if [[ -f $sources && -n $host ]]; then
    if [[ $suite == sid || $suite == unstable ]]; then
      awk -v RS= -v ORS='\n\n' -v s="Suites: $host $host-updates" 'index($0, s)' "$sources" |
        sed "s/^Suites: .*/Suites: $suite/" >"$root.tmp/etc/apt/sources.list.d/debian.sources"
      echo 'Acquire::Check-Valid-Until "false";' >"$root.tmp/etc/apt/apt.conf.d/99snapshot"
    else
      sed "s/\b$host\b/$suite/g" "$sources" >"$root.tmp/etc/apt/sources.list.d/debian.sources"
    fi
    [[ -s $root.tmp/etc/apt/sources.list.d/debian.sources ]] && rm -f "$root.tmp/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$root.tmp/etc/resolv.conf" 2>/dev/null || true
  chroot "$root.tmp" apt-get update -qq >>"$root.log" 2>&1 || { tail -20 "$root.log" >&2; exit 1; }
  mv "$root.tmp" "$root"
fi
echo "$root"
