#!/usr/bin/env bash
# Whole processes, paired, pinned to the same cores: kelvoran-cli backup of a 640 MB medium
# against dd bs=1M conv=sparse,fsync of the same image (the backup's image is on disk before
# its map says it is complete), and kelvoran-cli restore of that backup onto a used medium
# (every byte 0xFF, made so outside the timing, for both) against dd conv=notrunc,fsync of
# the whole image onto it. Each round runs both, the order swapped every round; medians and
# the ratios are printed. Also kelvoran-cli verify of the medium against one dd bs=1M read of it.
# usage: backup_restore_bench.sh BIN_DIR [ROUNDS] [CPUS]
set -euo pipefail
bin=${1:?usage: backup_restore_bench.sh BIN_DIR [ROUNDS] [CPUS]}
rounds=${2:-7}
cpus=${3:-2,3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
m="$work/m"
pin() { taskset -c "$cpus" "$@"; }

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

now() { date +%s%N; }
declare -a backup dd_backup restore dd_restore verify dd_null
run_backup() {
  rm -f "$work/c.img" "$work/c.img.map"
  local t=$(now); pin "$bin/kelvoran-cli" --machine "$m" backup 0 "$work/c.img" >/dev/null; backup+=($(($(now) - t)))
}
run_dd_backup() {
  rm -f "$work/d.img"
  local t=$(now); pin dd if="$medium" of="$work/d.img" bs=1M conv=sparse,fsync status=none; dd_backup+=($(($(now) - t)))
}
run_restore() {
  used
  local t=$(now); pin "$bin/kelvoran-cli" --machine "$m" --yes restore "$work/b.img" 1 >/dev/null 2>&1; restore+=($(($(now) - t)))
  cmp "$work/b.img" "$target"
}
run_dd_restore() {
  used
  local t=$(now); pin dd if="$work/b.img" of="$target" bs=1M conv=notrunc,fsync status=none; dd_restore+=($(($(now) - t)))
  cmp "$work/b.img" "$target"
}
run_verify() {
  local t=$(now); pin "$bin/kelvoran-cli" --machine "$m" verify 0 >/dev/null 2>&1; verify+=($(($(now) - t)))
}
run_dd_null() {
  local t=$(now); pin dd if="$medium" of=/dev/null bs=1M status=none; dd_null+=($(($(now) - t)))
}
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then run_backup; run_dd_backup; run_restore; run_dd_restore; run_verify; run_dd_null
  else run_dd_backup; run_backup; run_dd_restore; run_restore; run_dd_null; run_verify; fi
done
cmp "$work/c.img" "$medium"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  local name=$1 a=$2 b=$3
  awk -v n="$name" -v a="$a" -v b="$b" 'BEGIN {printf "%-50s %8.1f ms %8.1f ms  ratio %.2f\n", n, a/1e6, b/1e6, a/b}'
}
echo "640 MB medium, 256 MB of data, $rounds rounds on CPUs $cpus, medians:    kelvoran      peer"
report "backup 0 FILE  vs dd bs=1M conv=sparse,fsync" "$(median "${backup[@]}")" "$(median "${dd_backup[@]}")"
report "restore FILE 1 vs dd bs=1M conv=notrunc,fsync (0xFF)" "$(median "${restore[@]}")" "$(median "${dd_restore[@]}")"
report "verify 0       vs dd bs=1M of=/dev/null" "$(median "${verify[@]}")" "$(median "${dd_null[@]}")"
