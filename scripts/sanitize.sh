#!/usr/bin/env bash
# Builds with a sanitizer and runs the suite under it (benchmarks excluded):
#   scripts/sanitize.sh address    address + undefined behaviour, into build-asan
#   scripts/sanitize.sh thread     threads, into build-tsan (without the windows: Qt's own
#                                  event queue is not instrumented and gives false reports)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-}
case "$kind" in
  address) dir=${BUILD_DIR:-$root/build-asan}; extra=() ;;
  thread) dir=${BUILD_DIR:-$root/build-tsan}; extra=(-DKELVORAN_UI=OFF) ;;
  *) echo "usage: scripts/sanitize.sh address|thread" >&2; exit 2 ;;
esac
"$root/scripts/install-deps.sh"
BUILD_DIR=$dir "$root/scripts/build.sh" -DKELVORAN_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=Debug "${extra[@]}"
cd "$dir"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The slow unwinder sees the frames of libraries built without frame pointers, which the
# leak suppressions name; without it they never match.
export ASAN_OPTIONS=${ASAN_OPTIONS:-fast_unwind_on_malloc=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --output-on-failure --parallel "$(nproc)" -LE bench
