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
bin=${1:?usage: attached_drive_bench.sh BIN_DIR [ROUNDS]}
rounds=${2:-5}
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

now() { date +%s%N; }
declare -a scan_a scan_s scan_p quick_a quick_s quick_p full_a full_s full_p
for ((r = 0; r < rounds; r++)); do
  t=$(now); cli scan 1; scan_a+=($(($(now) - t)))
  t=$(now); cli scan 0; scan_s+=($(($(now) - t)))
  t=$(now); blkid -p "$loop" >/dev/null 2>&1 || true; fdisk -l -b 2048 "$loop" >/dev/null 2>&1; scan_p+=($(($(now) - t)))
  t=$(now); cli edit 1 format sfpd --quick reflect --wait; quick_a+=($(($(now) - t)))
  t=$(now); cli edit 0 format sfpd --quick reflect --wait; quick_s+=($(($(now) - t)))
  t=$(now); mkfs.fat -I -F 16 -S 2048 "$loop" >/dev/null 2>&1; quick_p+=($(($(now) - t)))
  t=$(now); cli edit 1 format sfpd reflect --wait; full_a+=($(($(now) - t)))
  t=$(now); cli edit 0 format sfpd reflect --wait; full_s+=($(($(now) - t)))
  t=$(now); dd if="$loop" of=/dev/null bs=1M status=none; full_p+=($(($(now) - t)))
done
# The formats really happened on the device.
fsck.fat -n "$loop" >/dev/null 2>&1 || { echo "fsck.fat finds the last format broken"; exit 1; }

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  awk -v n="$1" -v a="$2" -v s="$3" -v p="$4" \
    'BEGIN {printf "%-20s %9.1f %9.1f %9.1f   %6.2f   %6.2f\n", n, a/1e6, s/1e6, p/1e6, a/s, a/p}'
}
echo "640 MB, 2048-byte sectors, $rounds rounds, medians in ms:"
echo "                      attached simulated     tools   att/sim  att/tools"
report "display scan" "$(median "${scan_a[@]}")" "$(median "${scan_s[@]}")" "$(median "${scan_p[@]}")"
report "quick super-floppy" "$(median "${quick_a[@]}")" "$(median "${quick_s[@]}")" "$(median "${quick_p[@]}")"
report "full super-floppy" "$(median "${full_a[@]}")" "$(median "${full_s[@]}")" "$(median "${full_p[@]}")"
