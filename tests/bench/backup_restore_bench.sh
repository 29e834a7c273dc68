#!/usr/bin/env bash
# Whole processes, paired: kelvoran-cli backup of a 640 MB medium against dd bs=1M of the same
# image (plain, and with conv=fsync: the backup puts its image on disk before its map says it
# is complete), and kelvoran-cli restore of that backup against dd conv=sparse onto a medium
# of the same size; and kelvoran-cli verify of the medium against one dd bs=1M read of it, both
# pinned to the same cores. Rounds run A B A B; medians and the ratio are printed.
# usage: backup_restore_bench.sh BIN_DIR [ROUNDS] [CPUS]
set -euo pipefail
bin=${1:?usage: backup_restore_bench.sh BIN_DIR [ROUNDS]}
rounds=${2:-7}
cpus=${3:-2,3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
m="$work/m"

"$bin/kelvoran-machine" --machine "$m" init --empty >/dev/null
"$bin/kelvoran-machine" --machine "$m" config program.format.com "$bin/kelvoran-format" >/dev/null
for n in 0 1; do "$bin/kelvoran-machine" --machine "$m" add-drive >/dev/null; done
"$bin/kelvoran-machine" --machine "$m" boot >/dev/null
"$bin/kelvoran-machine" --machine "$m" insert 0 --new 640MB >/dev/null
"$bin/kelvoran-machine" --machine "$m" insert 1 --new 640MB >/dev/null
medium=$("$bin/kelvoran-machine" --machine "$m" show --json | python3 -c \
  'import json,sys; print([x["image"] for x in json.load(sys.stdin)["media"] if x["drive"] == 0][0])')
# A used medium: a super-floppy with 256 MB of files on it.
"$bin/kelvoran-cli" --machine "$m" --yes edit 0 format sfpd --quick reflect >/dev/null 2>&1
for i in 1 2 3 4; do
  head -c 64M /dev/urandom >"$work/f$i"
  mcopy -i "$medium" "$work/f$i" "::F$i.BIN"
done
rm -f "$work"/f?

now() { date +%s%N; }
declare -a backup dd_read dd_sync restore dd_sparse verify dd_null
for ((r = 0; r < rounds; r++)); do
  rm -f "$work/b.img" "$work/b.img.map" "$work/d.img"
  t=$(now); "$bin/kelvoran-cli" --machine "$m" backup 0 "$work/b.img" >/dev/null; backup+=($(($(now) - t)))
  t=$(now); dd if="$medium" of="$work/d.img" bs=1M status=none; dd_read+=($(($(now) - t)))
  rm -f "$work/d.img"
  t=$(now); dd if="$medium" of="$work/d.img" bs=1M conv=fsync status=none; dd_sync+=($(($(now) - t)))
  t=$(now); "$bin/kelvoran-cli" --machine "$m" --yes restore "$work/b.img" 1 >/dev/null 2>&1; restore+=($(($(now) - t)))
  t=$(now); dd if="$work/b.img" of="$work/d.img" bs=1M conv=sparse,notrunc status=none; dd_sparse+=($(($(now) - t)))
  t=$(now); taskset -c "$cpus" "$bin/kelvoran-cli" --machine "$m" verify 0 >/dev/null 2>&1; verify+=($(($(now) - t)))
  t=$(now); taskset -c "$cpus" dd if="$medium" of=/dev/null bs=1M status=none; dd_null+=($(($(now) - t)))
done
cmp "$work/b.img" "$medium"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  local name=$1 a=$2 b=$3
  awk -v n="$name" -v a="$a" -v b="$b" 'BEGIN {printf "%-44s %8.1f ms %8.1f ms  ratio %.2f\n", n, a/1e6, b/1e6, a/b}'
}
echo "640 MB medium, 256 MB of data, $rounds rounds, medians:        kelvoran      peer"
report "backup 0 FILE    vs dd bs=1M" "$(median "${backup[@]}")" "$(median "${dd_read[@]}")"
report "backup 0 FILE    vs dd bs=1M conv=fsync" "$(median "${backup[@]}")" "$(median "${dd_sync[@]}")"
report "restore FILE 1   vs dd bs=1M conv=sparse" "$(median "${restore[@]}")" "$(median "${dd_sparse[@]}")"
report "verify 0         vs dd bs=1M of=/dev/null" "$(median "${verify[@]}")" "$(median "${dd_null[@]}")"
