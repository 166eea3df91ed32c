#!/usr/bin/env bash
# The Debian packages installed with apt into a fresh root of their release
# (ZENTRIK_DEB_SUITE, as fresh-root.sh takes it), where their dependencies come in,
# the installed panel shows a reading of the installed simulator (debian/tests/panel,
# with what it depends on), the font aliases take and a purge leaves nothing behind.
#   test_package_fresh_root.sh DEB_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
compgen -G "$dir/zentrik_*.deb" >/dev/null || { echo "skipped: no packages in $dir (scripts/build-deb makes them)"; exit 77; }
[[ $(id -u) -eq 0 ]] || { echo "skipped: needs root (debootstrap, chroot)"; exit 77; }
work=$(mktemp -d /var/tmp/zentrik-package.XXXX)
trap 'rm -rf "$work"' EXIT
panel=$(ls "$dir"/zentrik_*.deb)
tools=$(ls "$dir"/zentrik-tools_*.deb)

echo "--- install into a fresh ${ZENTRIK_DEB_SUITE:-bookworm} root"
base=$("$here/fresh-root.sh")
root=$work/root
cp -a "$base/." "$root/"
cp "$panel" "$tools" "$root/tmp/"
cp "$here/../../debian/tests/panel" "$root/tmp/panel-test"
# What the panel's test needs besides the packages themselves, from its Depends.
needs=$(awk -v RS= '/(^|\n)Tests: panel(\n|$)/' "$here/../../debian/tests/control" |
  sed -n 's/^Depends: //p' | tr -d ' ' | tr ',' '\n' | grep -vx 'zentrik\|zentrik-tools' | tr '\n' ' ')
[[ -n $needs ]] || { echo "no Depends for the panel's test in debian/tests/control"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p /var/cache/apt/archives/partial
# Runs in the root; downloaded packages are kept in this machine's apt cache. The
# mounts stay in a mount namespace of their own, made private. Where "/" is no
# mount point (this test itself in a chroot), the mount holding the root is made
# private instead, when one is in sight; otherwise the chroot's own namespace
# keeps them.
propagation=private
unshare -m --propagation private true 2>/dev/null || propagation=unchanged
in_root() {
  unshare -m --propagation "$propagation" sh -c '
    holder=$(findmnt -no TARGET -T "$1" 2>/dev/null || true)
    if [ -n "$holder" ]; then mount --make-rprivate "$holder"; fi &&
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
    mount --bind /var/cache/apt/archives "$1/var/cache/apt/archives" &&
    shift && exec chroot "$@"' sh "$root" "$root" /usr/bin/env -i \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -ec "$1"
}
in_root '
  # The package lists come with the cached root; they are fetched anew when they have gone stale.
  install="apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io /tmp/zentrik_*.deb /tmp/zentrik-tools_*.deb fontconfig '"$needs"'"
  $install >/tmp/apt.log 2>&1 || { apt-get update -qq && $install >/tmp/apt.log 2>&1; } ||
    { tail -30 /tmp/apt.log; exit 1; }
  echo "installed: $(dpkg-query -W -f="\${Package} \${Version}, " zentrik zentrik-tools)"
  if ldd /usr/bin/zentrik | grep "not found"; then exit 1; fi
  zentrik-device-sim --help >/tmp/help && head -1 /tmp/help
  /tmp/panel-test
  man -w zentrik >/dev/null 2>&1 || test -e /usr/share/man/man1/zentrik.1.gz
  test -e /usr/share/icons/hicolor/256x256/apps/zentrik.png
  fc-match "GOST type B" | tee /tmp/gost; grep -q osifont /tmp/gost
  fc-match "Times New Roman" | grep -q "Liberation Serif"
  fc-match "MS Sans Serif" | grep -q "DejaVu Sans"
  apt-get purge -y -qq zentrik zentrik-tools >/dev/null
  if [ -e /etc/fonts/conf.d/60-zentrik.conf ] || [ -e /usr/bin/zentrik ]; then echo "purge left files"; exit 1; fi
'
echo "fresh root: installed, checked and purged"
