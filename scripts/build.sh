#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [DIR [BUILD_TYPE [cmake args...]]]
# $ZODO_TARGETS, when set, names the targets to build (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
type=${2:-RelWithDebInfo}
shift $(( $# > 2 ? 2 : $# ))
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
# shellcheck disable=SC2086  # the targets are a list of words
cmake --build "$dir" ${ZODO_TARGETS:+--target $ZODO_TARGETS}
