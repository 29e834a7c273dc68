#!/usr/bin/env bash
# A drive attached to a 640 MB loop device with 2048-byte sectors, against the same image as a
# simulated medium (a copy of it: a loop device caches apart from its file, so the two paths
# must not share one) and against the standard tools run on the loop device itself, whole
# processes each, interleaved round by round; medians and ratios are printed.
#   display scan           kelvoran-cli scan N              vs blkid -p + fdisk -l -b 2048
#   quick super-floppy     edit N format sfpd --quick       vs mkfs.fat
#   full super-floppy      edit N format sfpd (verifies)    vs one sequential read (dd bs=1M)
# Needs root and /dev/loop-control; exits 77 (skipped) elsewhere.
# usage: attached_drive_bench.sh BIN_DIR [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/lib/pinned_timing.sh"
bin=${1:?usage: attached_drive_bench.sh BIN_DIR [ROUNDS]}
rounds=${2:-9}
((rounds >= 9)) || { echo "at least 9 rounds: the medians must stand against a shared machine" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ] || [ ! -e /dev/loop-control ]; then
  echo "skipped: a loop device needs root and /dev/loop-control"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-attached-bench.XXXXXX")
loop=""
cleanup() {
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
m="$work/m"
img="$work/medium.img"
sim="$work/simulated.img"
truncate -s $((310352 * 2048)) "$img" "$sim"
loop=$(losetup -f --show --sector-size 2048 "$img")

tool() { "$bin/kelvoran-machine" --machine "$m" "$@" >/dev/null; }
tool init --empty
tool config program.format.com "$bin/kelvoran-format"
tool add-drive                            # MO 0: the image as a simulated medium
tool insert 0 --image "$sim" --sector-size 2048
tool add-drive --device "$loop" --force   # MO 1: the loop device over the same image
tool letters 0 E
tool letters 1 F
tool boot
cli() { "$bin/kelvoran-cli" --machine "$m" --yes "$@" </dev/null >/dev/null 2>&1; }
# Something to scan: a super-floppy on both; one untimed full round warms every cache.
for n in 0 1; do cli edit $n format sfpd reflect --wait; cli scan $n; done
dd if="$loop" of=/dev/null bs=1M status=none

probe() { blkid -p "$loop" >/dev/null 2>&1 || true; fdisk -l -b 2048 "$loop" >/dev/null 2>&1; }
mkfs_loop() { mkfs.fat -I -F 16 -S 2048 "$loop" >/dev/null 2>&1; }
read_loop() { dd if="$loop" of=/dev/null bs=1M status=none; }
load_before=$(load_average)
declare -a scan_a scan_s scan_p quick_a quick_s quick_p full_a full_s full_p
for ((r = 0; r < rounds; r++)); do
  timed scan_a cli scan 1
  timed scan_s cli scan 0
  timed scan_p probe
  timed quick_a cli edit 1 format sfpd --quick reflect --wait
  timed quick_s cli edit 0 format sfpd --quick reflect --wait
  timed quick_p mkfs_loop
  timed full_a cli edit 1 format sfpd reflect --wait
  timed full_s cli edit 0 format sfpd reflect --wait
  timed full_p read_loop
done
# The formats really happened on the device.
fsck.fat -n "$loop" >/dev/null 2>&1 || { echo "fsck.fat finds the last format broken"; exit 1; }

echo "640 MB, 2048-byte sectors, $rounds rounds on CPUs $(taskset -pc $$ | sed 's/.*: //'), load before $load_before, after $(load_average)"
echo "| work | attached | peer | paired ratio | quartiles (range) |"
paired "display scan, attached vs simulated" scan_a scan_s
paired "display scan, attached vs blkid -p + fdisk -l" scan_a scan_p
paired "quick super-floppy, attached vs simulated" quick_a quick_s
paired "quick super-floppy, attached vs mkfs.fat" quick_a quick_p
paired "full super-floppy, attached vs simulated" full_a full_s
paired "full super-floppy, attached vs dd bs=1M" full_a full_p
