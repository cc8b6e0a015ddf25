#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds, and runs every
# test: once in the normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the programs of the concurrent code
# (store, server, views, mailbox, directory, shared memory, the hook under
# stress, the milter in front of Postfix) under ThreadSanitizer.
# With CI=true, compiler warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --for-tests
jobs=$(nproc)
werror=-DZODO_WERROR=OFF
[ "${CI:-}" = true ] && werror=-DZODO_WERROR=ON

echo "== formatting (clang-format)"
bash scripts/check-format.sh

echo "== build (RelWithDebInfo)"
bash scripts/build.sh build RelWithDebInfo "$werror"
echo "== tests (RelWithDebInfo)"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package"
bash scripts/package.sh build

echo "== build (Asan: address + undefined behaviour sanitizers)"
bash scripts/build.sh build-asan Asan -DZODO_BUILD_BENCH=OFF "$werror"
echo "== tests (Asan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The GoogleTest programs of the code that threads and processes share
# (the stress test changes the configuration and the directory while two
# processes of eight threads pass mail), and the milter: libmilter calls it
# on a thread per SMTP session, so the program `zodo` (with libzodo.so and
# libnotes.so, all under ThreadSanitizer) runs in front of a real Postfix
# in its integration check. Any report stops the milter (halt_on_error) and
# the check fails on the report it finds in the milter's output. The other
# script checks are left to the builds above.
tsan_areas=(notes_store notes_server notes_views notes_names modifiers platform stress)
echo "== build (Tsan: thread sanitizer; ${tsan_areas[*]} and the milter)"
ZODO_TARGETS="${tsan_areas[*]/#/test_} zodo_host zodo_addin" \
  bash scripts/build.sh build-tsan Tsan -DZODO_BUILD_BENCH=OFF "$werror"
echo "== tests (Tsan)"
labels=$(IFS='|'; echo "${tsan_areas[*]}")
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L "^($labels)\$" -R '\.'
# The sanitizer's runtime intercepts dlopen, so the program's own library
# path does not reach the add-in: the library folder is named for it.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/scripts/tsan.supp" \
  LD_LIBRARY_PATH="$PWD/build-tsan/lib" \
  ctest --test-dir build-tsan --output-on-failure -R '^milter_postfix_check$'
