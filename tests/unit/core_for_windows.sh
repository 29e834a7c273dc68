#!/usr/bin/env bash
# The core (everything but the Linux host, the window and the tools) must stay portable, so that
# a Win32 host can be put beside platform/machine later: each of its sources has to compile with
# mingw-w64 as it is. Skips (77) where the cross compiler is not installed.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2
cxx=${KELVORAN_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  echo "$cxx is not installed (Debian: g++-mingw-w64-x86-64-posix); the check did not run"
  exit 77
fi
mapfile -t sources < <(find app device media ondisk platform -name '*.cpp' \
  -not -path 'platform/machine/*' -not -path 'platform/linux/*' 2>/dev/null | sort)
[ "${#sources[@]}" -gt 0 ] || { echo "no core sources found under $root"; exit 2; }
log=$(mktemp); trap 'rm -f "$log"' EXIT
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -I{} sh -c '"$0" -std=c++20 -fsyntax-only -I. "$1" 2>&1 || echo "FAILED: $1"' "$cxx" {} >"$log"
if grep -q '^FAILED: ' "$log"; then
  cat "$log"
  echo "$(grep -c '^FAILED: ' "$log") of ${#sources[@]} core sources do not compile for Windows"
  exit 1
fi
echo "all ${#sources[@]} core sources compile with $cxx"
