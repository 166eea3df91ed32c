#!/usr/bin/env bash
# The Debian packages as built: what they depend on and hold, hardened and stripped
# binaries, valid AppStream metainfo whose newest release is the changelog's version, and,
# given TEST_E2E (tests/e2e/test_e2e of a build tree), the unpacked zentrik run end to end
# under Xvfb over the simulated device.   test_package.sh DEB_DIR [TEST_E2E]
set -euo pipefail
dir=$1 e2e=${2:-}
compgen -G "$dir/zentrik_*.deb" >/dev/null || { echo "skipped: no packages in $dir (scripts/build-deb makes them)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

panel=$(ls "$dir"/zentrik_*.deb)
tools=$(ls "$dir"/zentrik-tools_*.deb)
depends=$(dpkg-deb -f "$panel" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 fonts-liberation fonts-dejavu-core fonts-osifont \
              qt6-wayland qt6-translations-l10n; do
  [[ $depends == *"$needed"* ]] || { echo "the package does not depend on $needed"; exit 1; }
done

# The panel's package holds the panel; the simulated device has a package of its own.
dpkg-deb -x "$panel" "$work/panel"
dpkg-deb -x "$tools" "$work/tools"
metainfo=usr/share/metainfo/example.zentrik.Zentrik.metainfo.xml
for file in usr/bin/zentrik usr/share/applications/zentrik.desktop usr/share/man/man1/zentrik.1.gz \
            usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/zentrik.png \
            usr/share/fontconfig/conf.avail/60-zentrik.conf etc/fonts/conf.d/60-zentrik.conf \
            usr/share/doc/zentrik/examples/60-zentrik-com1.rules usr/share/doc/zentrik/copyright \
            usr/share/doc/zentrik/changelog.Debian.gz $metainfo; do
  [[ -e $work/panel/$file || -L $work/panel/$file ]] || { echo "zentrik lacks /$file"; exit 1; }
done
for file in usr/bin/zentrik-device-sim usr/share/man/man1/zentrik-device-sim.1.gz \
            usr/share/doc/zentrik-tools/copyright usr/share/doc/zentrik-tools/changelog.Debian.gz; do
  [[ -e $work/tools/$file ]] || { echo "zentrik-tools lacks /$file"; exit 1; }
done
[[ ! -e $work/panel/usr/bin/zentrik-device-sim ]] || { echo "the panel's package holds the simulator"; exit 1; }
link=$(readlink "$work/panel/etc/fonts/conf.d/60-zentrik.conf")
[[ $link == /* ]] || link=$(realpath -m "/etc/fonts/conf.d/$link")
[[ $link == /usr/share/fontconfig/conf.avail/60-zentrik.conf ]] ||
  { echo "/etc/fonts/conf.d/60-zentrik.conf points at $link, not the aliases"; exit 1; }

echo "--- hardening"
failed=0 fortified=0
for elf in "$work/panel/usr/bin/zentrik" "$work/tools/usr/bin/zentrik-device-sim"; do
  binary=${elf##*/}
  dynamic=$(readelf -dW "$elf") symbols=$(readelf -sW --dyn-syms "$elf")
  [[ $dynamic == *"Flags: NOW PIE"* ]] || { echo "$binary: not PIE with immediate binding"; failed=1; }
  [[ $(readelf -lW "$elf") == *GNU_RELRO* ]] || { echo "$binary: no RELRO"; failed=1; }
  [[ $symbols == *__stack_chk_fail* ]] || { echo "$binary: no stack protector"; failed=1; }
  [[ $symbols == *_chk@* ]] && fortified=$((fortified + 1))
  [[ $(file -b "$elf") == *", stripped"* ]] || { echo "$binary: not stripped"; failed=1; }
done
[[ $fortified -gt 0 ]] || { echo "no binary calls the fortified functions"; failed=1; }
[[ $failed -eq 0 ]]

echo "--- metainfo"
appstreamcli validate --no-net --pedantic "$work/panel/$metainfo"
version=$(dpkg-deb -f "$panel" Version)
newest=$(grep -o -m1 '<release version="[^"]*"' "$work/panel/$metainfo" | cut -d'"' -f2)
[[ $newest == "${version%%-*}" ]] ||
  { echo "the metainfo's newest release is $newest, the changelog's $version"; exit 1; }

if [[ -n $e2e ]]; then
  echo "--- the unpacked zentrik end to end"
  ZENTRIK_EXECUTABLE="$work/panel/usr/bin/zentrik" "$e2e" --gtest_filter='EndToEnd.PanelDrives*' |
    tee "$work/e2e"
  # A skipped test passes in googletest: here it is a failure, as the step did not run.
  grep -q '^\[  PASSED  \] 1 test' "$work/e2e" || { echo "the end-to-end test did not run"; exit 1; }
fi
