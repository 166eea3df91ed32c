#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a temporary root and runs the
# installed zentrik end to end: it starts under Xvfb over the simulated device
# and ends by its exit button.   test_package.sh BUILD_DIR TEST_E2E
set -euo pipefail
build=$1 e2e=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/zentrik_*.deb)
tools=$(ls "$work"/package/zentrik-tools_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 fonts-liberation fonts-dejavu-core fonts-osifont \
              qt6-wayland qt6-translations-l10n; do
  [[ $depends == *"$needed"* ]] || { echo "the package does not depend on $needed"; exit 1; }
done

# The panel's package holds the panel; the simulated device has a package of its own.
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/zentrik usr/share/applications/zentrik.desktop usr/share/man/man1/zentrik.1.gz \
            usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/zentrik.png \
            usr/share/fontconfig/conf.avail/60-zentrik.conf etc/fonts/conf.d/60-zentrik.conf \
            usr/share/doc/zentrik/examples/60-zentrik-com1.rules; do
  [[ -e $work/root/$file || -L $work/root/$file ]] || { echo "the package lacks /$file"; exit 1; }
done
[[ ! -e $work/root/usr/bin/zentrik-device-sim ]] || { echo "the panel's package holds the simulator"; exit 1; }
[[ $(dpkg-deb -c "$tools") == *" ./usr/bin/zentrik-device-sim"* ]] || { echo "zentrik-tools lacks the simulator"; exit 1; }

ZENTRIK_EXECUTABLE="$work/root/usr/bin/zentrik" "$e2e" --gtest_filter='EndToEnd.PanelDrives*'
