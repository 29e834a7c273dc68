#!/usr/bin/env bash
# Installs the Debian package with dpkg into a fresh root, runs the installed programs from
# there, removes the package and checks that nothing of it is left. dpkg needs root: as any
# other user this says so and exits 77, which ctest shows as skipped.
#   install_round_trip.sh PACKAGE.deb
set -euo pipefail
deb=$1
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing with dpkg needs root"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-dpkg.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
# The smallest root dpkg accepts: its database, empty.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
(cd "$root" && find . | sort) > "$work/before"

# The libraries the package depends on are the host's; this root holds only the package.
dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" >/dev/null 2>"$work/dpkg.log" ||
  { cat "$work/dpkg.log"; exit 1; }
bin=$root/usr/bin
export XDG_DATA_HOME=$work/xdg
unset KELVORAN_MACHINE

version=$("$bin/kelvoran-cli" --version)
[[ $version == "kelvoran-cli "* ]] || { echo "kelvoran-cli --version said: $version"; exit 1; }
machine=$work/machine
"$bin/kelvoran-machine" --machine "$machine" init >/dev/null
# A reflect runs the format utility, which the installed program finds among its helpers.
"$bin/kelvoran-cli" --machine "$machine" --yes edit 0 format pcat create 0 --size 20 --label INSTALLED \
  reflect --wait >"$work/edit.log" 2>&1 || { cat "$work/edit.log"; exit 1; }
"$bin/kelvoran-cli" --machine "$machine" scan 0 | grep -q '"INSTALLED"' ||
  { echo "the installed program did not format the new volume"; "$bin/kelvoran-cli" --machine "$machine" scan 0; exit 1; }
# The launcher starts the installed setup program on the installed setup.inf, and does not
# wait: the help file it copies shows that setup ran.
"$bin/kelvoran-installer" --machine "$machine"
for _ in $(seq 50); do
  [[ -f $machine/system/WINNT/system32/kelvoran.html ]] && break
  sleep 0.1
done
find "$machine" -name kelvoran.html | grep -q . || { echo "setup did not run from the installed files"; exit 1; }

dpkg --root="$root" --purge kelvoran >/dev/null 2>"$work/dpkg.log" || { cat "$work/dpkg.log"; exit 1; }
# dpkg keeps its own database; everything else must be as it was.
(cd "$root" && find . | sort) > "$work/after"
left=$(comm -13 "$work/before" "$work/after" | grep -v '^\./var/lib/dpkg/' || true)
if [[ -n $left ]]; then
  echo "left behind after removal:"
  echo "$left"
  exit 1
fi
if grep -q '^Package: kelvoran$' "$root/var/lib/dpkg/status"; then
  echo "dpkg still knows the package"
  exit 1
fi
echo "installed $version, ran it, removed it: nothing left"
