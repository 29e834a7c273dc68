#!/usr/bin/env bash
# Whole processes, paired, pinned to the same cores: kelvoran-cli backup of a 640 MB medium
# against dd bs=1M conv=sparse,fsync of the same image (the backup's image is on disk before
# its map says it is complete), and kelvoran-cli restore of that backup onto a used medium
# (every byte 0xFF, made so outside the timing, for both) against dd conv=notrunc,fsync of
# the whole image onto it. Each round runs both, the order swapped every round; medians and
# the ratio of each round as median and spread are printed, with the peak memory of both
# sides. Also kelvoran-cli verify of the medium against one dd bs=1M read of it.
# usage: backup_restore_bench.sh BIN_DIR [ROUNDS] [CPUS]   (CPUS: as KELVORAN_BENCH_CPUS)
set -euo pipefail
if [ -n "${3:-}" ] && [ -z "${KELVORAN_BENCH_PINNED:-}" ]; then export KELVORAN_BENCH_CPUS=$3; fi
source "$(dirname "$0")/lib/pinned_timing.sh"
bin=${1:?usage: backup_restore_bench.sh BIN_DIR [ROUNDS] [CPUS]}
rounds=${2:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
BENCH_TIMES="$work/times"
m="$work/m"

"$bin/kelvoran-machine" --machine "$m" init --empty >/dev/null
"$bin/kelvoran-machine" --machine "$m" config program.format.com "$bin/kelvoran-format" >/dev/null
for n in 0 1; do "$bin/kelvoran-machine" --machine "$m" add-drive >/dev/null; done
"$bin/kelvoran-machine" --machine "$m" boot >/dev/null
"$bin/kelvoran-machine" --machine "$m" insert 0 --new 640MB >/dev/null
"$bin/kelvoran-machine" --machine "$m" insert 1 --new 640MB >/dev/null
image_of() {
  "$bin/kelvoran-machine" --machine "$m" show --json | python3 -c \
    "import json,sys; print([x['image'] for x in json.load(sys.stdin)['media'] if x['drive'] == $1][0])"
}
medium=$(image_of 0)
target=$(image_of 1)
bytes=$(stat -c %s "$medium")
# A used medium: a super-floppy with 256 MB of files on it.
"$bin/kelvoran-cli" --machine "$m" --yes edit 0 format sfpd --quick reflect >/dev/null 2>&1
for i in 1 2 3 4; do
  head -c 64M /dev/urandom >"$work/f$i"
  mcopy -i "$medium" "$work/f$i" "::F$i.BIN"
done
rm -f "$work"/f?
"$bin/kelvoran-cli" --machine "$m" backup 0 "$work/b.img" >/dev/null
# Every byte of the target 0xFF, so that no write can be skipped on either side.
used() { head -c "$bytes" /dev/zero | tr '\0' '\377' | dd of="$target" bs=1M conv=notrunc,fsync status=none; }

declare -a backup dd_backup restore dd_restore verify dd_null peak_backup peak_dd peak_restore peak_ddr
run_backup() {
  rm -f "$work/c.img" "$work/c.img.map"
  timed backup "$bin/kelvoran-cli" --machine "$m" backup 0 "$work/c.img" >/dev/null
}
run_dd_backup() {
  rm -f "$work/d.img"
  timed dd_backup dd if="$medium" of="$work/d.img" bs=1M conv=sparse,fsync status=none
}
run_restore() {
  used
  timed restore "$bin/kelvoran-cli" --machine "$m" --yes restore "$work/b.img" 1 >/dev/null 2>&1
  cmp "$work/b.img" "$target"
}
run_dd_restore() {
  used
  timed dd_restore dd if="$work/b.img" of="$target" bs=1M conv=notrunc,fsync status=none
  cmp "$work/b.img" "$target"
}
run_verify() { timed verify "$bin/kelvoran-cli" --machine "$m" verify 0 >/dev/null 2>&1; }
run_dd_null() { timed dd_null dd if="$medium" of=/dev/null bs=1M status=none; }
load_before=$(load_average)
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then run_backup; run_dd_backup; run_restore; run_dd_restore; run_verify; run_dd_null
  else run_dd_backup; run_backup; run_dd_restore; run_restore; run_dd_null; run_verify; fi
done
cmp "$work/c.img" "$medium"
# Peak memory, outside the timed rounds.
for ((r = 0; r < 3; r++)); do
  rm -f "$work/c.img" "$work/c.img.map" "$work/d.img"
  peak peak_backup "$bin/kelvoran-cli" --machine "$m" backup 0 "$work/c.img" >/dev/null
  peak peak_dd dd if="$medium" of="$work/d.img" bs=1M conv=sparse,fsync status=none
  peak peak_restore "$bin/kelvoran-cli" --machine "$m" --yes restore "$work/b.img" 1 >/dev/null 2>&1
  peak peak_ddr dd if="$work/b.img" of="$target" bs=1M conv=notrunc,fsync status=none
done

echo "640 MB medium, 256 MB of data, $rounds rounds on CPUs $(taskset -pc $$ | sed 's/.*: //'); load average before $load_before, after $(load_average)"
echo "| work | kelvoran (median) | peer (median) | paired ratio | quartiles (range) |"
paired "backup 0 FILE, vs dd bs=1M conv=sparse,fsync" backup dd_backup
paired "restore FILE 1 onto a used medium (0xFF), vs dd bs=1M conv=notrunc,fsync" restore dd_restore
paired "verify 0, vs dd bs=1M of=/dev/null" verify dd_null
peak_row "peak memory, backup, vs dd" peak_backup peak_dd
peak_row "peak memory, restore, vs dd" peak_restore peak_ddr
