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
deb=$(ls "$work"/package/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 fonts-liberation; do
  [[ $depends == *"$needed"* ]] || { echo "the package does not depend on $needed"; exit 1; }
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/zentrik usr/bin/zentrik-device-sim usr/share/applications/zentrik.desktop \
            usr/share/icons/hicolor/32x32/apps/zentrik.png usr/share/doc/zentrik/examples/60-zentrik-com1.rules; do
  [[ -e $work/root/$file ]] || { echo "the package lacks /$file"; exit 1; }
done

ZENTRIK_EXECUTABLE="$work/root/usr/bin/zentrik" "$e2e" --gtest_filter='EndToEnd.PanelDrives*'
