#!/usr/bin/env bash
# Builds the Debian package (CPack, .deb) from a build folder and checks it
# (tests/scripts/install_check.py --package): scripts/package.sh [DIR]
# The package lands in DIR/package/. CI runs it after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ ! -f "$dir/CPackConfig.cmake" ]; then
  ZODO_TARGETS=zodo_host bash scripts/build.sh "$dir" RelWithDebInfo
fi
cmake --build "$dir" --target zodo_host
start=$(date +%s)
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/package/zodo_*.deb)
echo "package: $deb, $(du -h "$deb" | cut -f1), built in $(( $(date +%s) - start )) s"
python3 tests/scripts/install_check.py --build "$dir" --package "$deb"
