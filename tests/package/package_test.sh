#!/usr/bin/env bash
# Builds the .deb, unpacks it into a scratch root as dpkg would install it, and runs
# the installed programs: the demo disk, a quick scan, an export through the
# installed sibling beside the front end.
set -euo pipefail
BUILD_DIR=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
(cd "$BUILD_DIR" && cpack -G DEB -B "$WORK/out" >/dev/null)
DEB=$(ls "$WORK"/out/*.deb)
dpkg-deb -c "$DEB" > "$WORK/files"
for f in usr/bin/corvanta usr/bin/corvanta-cli usr/bin/quorrel usr/bin/stennix \
         usr/share/applications/corvanta.desktop usr/share/icons/hicolor/scalable/apps/corvanta.svg \
         usr/share/man/man1/corvanta-cli.1 usr/lib/x86_64-linux-gnu/nbdkit/plugins/nbdkit-corvanta-plugin.so; do
  grep -q "\./$f\$" "$WORK/files" || { echo "missing from the package: $f"; exit 1; }
done
dpkg-deb -f "$DEB" Depends | grep -q libqt6widgets6 || { echo "the package does not depend on Qt"; exit 1; }
dpkg-deb -x "$DEB" "$WORK/root"
CLI="$WORK/root/usr/bin/corvanta-cli"
"$CLI" demo "$WORK/demo.img" >/dev/null
"$CLI" --drive "$WORK/demo.img" tree --quick 2>/dev/null | grep -q "VHD 001 (Differencing" || { echo "installed tree --quick"; exit 1; }
mkdir "$WORK/rescue"
"$CLI" --drive "$WORK/demo.img" export img 0/0/0 --to "$WORK/rescue" 2>/dev/null
[ -s "$WORK/rescue/VHD000.img" ] || { echo "installed export wrote nothing"; exit 1; }
# The installed plugin loads, and the installed front end finds it for a conversion.
nbdkit "$WORK/root/usr/lib/x86_64-linux-gnu/nbdkit/plugins/nbdkit-corvanta-plugin.so" --dump-plugin | grep -q "^name=corvanta" \
  || { echo "the installed nbdkit plugin does not load"; exit 1; }
"$CLI" --drive "$WORK/demo.img" export qcow2 0/0/1 --to "$WORK/rescue" 2>/dev/null
[ -s "$WORK/rescue/VHD001.qcow2" ] || { echo "installed export qcow2 wrote nothing"; exit 1; }
echo "package $(basename "$DEB"): files, dependencies and installed programs all right"
