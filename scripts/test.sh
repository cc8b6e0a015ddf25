#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in the normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== build (RelWithDebInfo)"
bash scripts/build.sh build RelWithDebInfo
echo "== tests (RelWithDebInfo)"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== build (Asan: address + undefined behaviour sanitizers)"
bash scripts/build.sh build-asan Asan -DZODO_BUILD_BENCH=OFF
echo "== tests (Asan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
