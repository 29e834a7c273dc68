#!/usr/bin/env bash
# Installs what is missing, builds, and starts KELVORAN on the default machine (or on the
# machine given with --machine DIR). Without a display it lists the drives instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build}"
# Only what runs here: the window, the command line, the machine's format utility and the
# machine tool; the tests, benchmarks and fuzz targets are for scripts/test.sh.
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target kelvoran kelvoran-cli kelvoran-format kelvoran-machine
bin="$build/bin"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot open;" >&2
  echo "run.sh: listing the machine's drives with kelvoran-cli instead." >&2
  exec "$bin/kelvoran-cli" "$@" list
fi
exec "$bin/kelvoran" "$@"
