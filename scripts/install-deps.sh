#!/usr/bin/env bash
# Installs the Debian packages KELVORAN builds and tests with, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev libblkid-dev
  libsgutils2-dev ntfs-3g ntfs-3g-dev dosfstools mtools udftools fdisk util-linux gddrescue
  hfsutils xorriso e2fsprogs exfatprogs
  fonts-dejavu-core xvfb xauth
  dpkg-dev file lintian desktop-file-utils appstream python3-jsonschema groff-base man-db
  scdoc librsvg2-bin bash-completion
  g++-mingw-w64-x86-64-posix
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
