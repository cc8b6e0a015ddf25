#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds, and runs every
# test: one build under AddressSanitizer and UndefinedBehaviorSanitizer runs
# the whole suite (the benchmarks are built too, so that they keep
# compiling) and checks the Debian package's layout; then the programs of
# the concurrent code (store, server, views, mailbox, directory, shared
# memory, the hook under stress, the milter in front of Postfix) run under
# ThreadSanitizer. Both builds compile each target in batches (unity
# build): a fresh machine without a compiler cache needs that most.
# With CI=true, compiler warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --for-tests
jobs=$(nproc)
werror=-DZODO_WERROR=OFF
[ "${CI:-}" = true ] && werror=-DZODO_WERROR=ON
started=$(date +%s)
elapsed() { echo "   ($(( ($(date +%s) - started) / 60 )) min so far)"; }

echo "== formatting (clang-format)"
bash scripts/check-format.sh

echo "== build (Asan: address + undefined behaviour sanitizers)"
bash scripts/build.sh build-asan Asan -DZODO_UNITY=ON "$werror"
elapsed
echo "== tests (Asan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
elapsed

# The package's layout, units and maintainer scripts, checked on this
# build's files (seconds, not a build of its own); `bash scripts/package.sh`
# makes the package to install from the normal build.
echo "== Debian package (layout check on the sanitizer build)"
ASAN_OPTIONS=detect_leaks=0 bash scripts/package.sh build-asan
elapsed

# The GoogleTest programs of the code that threads and processes share
# (the stress test changes the configuration and the directory while two
# processes of eight threads pass mail), and the milter: libmilter calls it
# on a thread per SMTP session, so the program `zodo` (with libzodo.so and
# libnotes.so, all under ThreadSanitizer) runs in front of a real Postfix
# in its integration check. Any report stops the milter (halt_on_error) and
# the check fails on the report it finds in the milter's output. The other
# script checks are left to the build above.
tsan_areas=(notes_store notes_server notes_views notes_names modifiers platform stress)
echo "== build (Tsan: thread sanitizer; ${tsan_areas[*]} and the milter)"
ZODO_TARGETS="${tsan_areas[*]/#/test_} zodo_host zodo_addin" \
  bash scripts/build.sh build-tsan Tsan -DZODO_UNITY=ON -DZODO_BUILD_BENCH=OFF "$werror"
elapsed
echo "== tests (Tsan)"
labels=$(IFS='|'; echo "${tsan_areas[*]}")
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L "^($labels)\$" -R '\.'
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -R '^milter_postfix_check$'
elapsed
