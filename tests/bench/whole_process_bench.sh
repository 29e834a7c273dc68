#!/usr/bin/env bash
# Whole processes against whole processes on the same media, made here by the real tools:
# each row runs this program's command (A) and the standard tools doing the same work (B) as
# separate processes, interleaved A B A B, and prints the medians and the ratio A/B.
# usage: whole_process_bench.sh BIN_DIR [ROUNDS]
set -euo pipefail
bin=${1:?usage: whole_process_bench.sh BIN_DIR [ROUNDS]}
rounds=${2:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-whole.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$bin/bench-copy-extents"
quiet() { "$@" >/dev/null 2>&1 || true; }

# --- media: 7 layouts x 4 sizes -------------------------------------------------------------
declare -A sectors=([128]=248826 [230]=446325 [640]=310352 [1300]=634896)
declare -A bps=([128]=512 [230]=512 [640]=2048 [1300]=2048)
fat_at() {  # IMAGE BPS START COUNT LABEL: FAT16 inside a region, as the format utility makes it
  local c=1
  while (($4 / c > 65000)); do c=$((c * 2)); done
  mkfs.fat -F 16 -s $c --offset="$3" -S "$2" -h "$3" -n "$5" "$1" $(($4 * $2 / 1024)) >/dev/null 2>&1
}
ntfs_at() {  # IMAGE BPS START COUNT LABEL: NTFS made in a scratch file, copied in by extents
  rm -f "$work/scratch"
  truncate -s $(($4 * $2)) "$work/scratch"
  mkntfs -F -Q -s "$2" -p "$3" -H 64 -S 32 -L "$5" "$work/scratch" "$4" >/dev/null 2>&1
  "$copy" "$work/scratch" "$1" $(($3 * $2))
}
table() {  # IMAGE "start size type" ...: an MBR by sfdisk (the numbers are the medium's sectors)
  local img=$1 script="label: dos"$'\n'"unit: sectors"$'\n'
  shift
  for p in "$@"; do
    set -- $p
    script+="start=$1, size=$2, type=$3"$'\n'
  done
  printf '%s' "$script" | sfdisk -q --no-tell-kernel "$img" >/dev/null 2>&1
}
images=()
for size in 128 230 640 1300; do
  n=${sectors[$size]} b=${bps[$size]} q=$((${sectors[$size]} / 8))
  for layout in blank sfpd pcat1 pcat4 pcatext ntfs udf; do
    img="$work/$layout-$size.img"
    truncate -s $((n * b)) "$img"
    case $layout in
      sfpd) mkfs.fat -I -F 16 -S "$b" -n SFPD "$img" >/dev/null 2>&1 ;;
      pcat1) table "$img" "32 $q 6" && fat_at "$img" "$b" 32 "$q" ONE ;;
      pcat4)
        table "$img" "32 $q 6" "$((q + 32)) $q 7" "$((2 * q + 32)) $q 6" "$((3 * q + 32)) $q 7"
        fat_at "$img" "$b" 32 "$q" AAA && ntfs_at "$img" "$b" $((q + 32)) "$q" BBB
        fat_at "$img" "$b" $((2 * q + 32)) "$q" CCC && ntfs_at "$img" "$b" $((3 * q + 32)) "$q" DDD ;;
      pcatext)
        # Partitions after the extended one inside it are its logical drives.
        printf 'label: dos\nunit: sectors\nstart=32, size=%d, type=6\nstart=%d, size=%d, type=5\nstart=%d, size=%d, type=6\nstart=%d, size=%d, type=6\n' \
          "$q" $((q + 32)) $((3 * q)) $((q + 64)) "$q" $((2 * q + 96)) "$q" | sfdisk -q --no-tell-kernel "$img" >/dev/null 2>&1
        fat_at "$img" "$b" 32 "$q" PRIM && fat_at "$img" "$b" $((q + 64)) "$q" LOG5 ;;
      ntfs) table "$img" "32 $q 7" && ntfs_at "$img" "$b" 32 "$q" NTFSVOL ;;
      udf) mkudffs --udfrev=1.50 -b "$b" --label=MOUDF "$img" >/dev/null 2>&1 ;;
    esac
    images+=("$img:$b")
  done
done

now() { echo "${EPOCHREALTIME/./}"; }
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
results=()
row() {  # NAME A B: rounds of A then B; medians in ms and the ratio A/B
  local name=$1 a=$2 b=$3 ta=() tb=() t r
  for ((r = 0; r < rounds; r++)); do
    t=$(now); $a; ta+=($(($(now) - t)))
    t=$(now); $b; tb+=($(($(now) - t)))
  done
  results+=("$(awk -v n="$name" -v a="$(median "${ta[@]}")" -v b="$(median "${tb[@]}")" \
    'BEGIN {printf "| %s | %.1f ms | %.1f ms | %.2f |", n, a/1e3, b/1e3, a/b}')")
  echo "${results[-1]}"
}
probe() {  # IMAGE BPS: blkid -p and the partition table as the standard tools print them
  quiet blkid -p "$1"
  if (($2 == 512)); then quiet sfdisk --json "$1"; else quiet fdisk -l -b "$2" "$1"; fi
}

# --- row: scan --image over the 28 images -----------------------------------------------------
scan_images() { for x in "${images[@]}"; do quiet "$bin/kelvoran-cli" scan --image "${x%:*}" --sector-size "${x##*:}"; done; }
probe_images() { for x in "${images[@]}"; do probe "${x%:*}" "${x##*:}"; done; }
row "scan --image, 28 images, vs blkid -p + sfdisk --json / fdisk -l -b 2048" scan_images probe_images

# --- row: scan N on each drive of a 32-drive machine -------------------------------------------
m="$work/m32"
tool() { "$bin/kelvoran-machine" --machine "$m" "$@" >/dev/null; }
tool init --empty
drive_images=()
for ((n = 0; n < 32; n++)); do
  x=${images[n % ${#images[@]}]}
  cp --sparse=always "${x%:*}" "$work/drive$n.img"
  tool add-drive
  tool insert "$n" --image "$work/drive$n.img" --sector-size "${x##*:}"
  drive_images+=("$work/drive$n.img:${x##*:}")
done
tool boot
scan_drives() { for ((n = 0; n < 32; n++)); do quiet "$bin/kelvoran-cli" --machine "$m" scan "$n"; done; }
probe_drives() { for x in "${drive_images[@]}"; do probe "${x%:*}" "${x##*:}"; done; }
row "scan N, each drive of 32, vs the same two probes on its medium" scan_drives probe_drives

# --- rows on a 640 MB medium of 2048-byte sectors in a one-drive machine -----------------------
m1="$work/m1"
"$bin/kelvoran-machine" --machine "$m1" init --empty >/dev/null
"$bin/kelvoran-machine" --machine "$m1" config program.format.com "$bin/kelvoran-format" >/dev/null
"$bin/kelvoran-machine" --machine "$m1" add-drive >/dev/null
"$bin/kelvoran-machine" --machine "$m1" insert 0 --new 640MB --name mo >/dev/null
"$bin/kelvoran-machine" --machine "$m1" letters 0 EFGH >/dev/null
"$bin/kelvoran-machine" --machine "$m1" boot >/dev/null
medium="$m1/media/mo.img"
peer="$work/peer.img"
truncate -s $((310352 * 2048)) "$peer"
cli() { quiet "$bin/kelvoran-cli" --machine "$m1" --yes edit 0 "$@"; }

# Four quick-formatted partitions, 100 MB each (51200 sectors; the first gives 32 to the table).
reflect4() {
  cli format pcat create 0 --size 100 --label AAA create 1 --size 100 --fs NTFS --label BBB \
    create 2 --size 100 --label CCC create 3 --size 100 --fs NTFS --label DDD reflect --wait
}
by_hand4() {
  table "$peer" "32 51168 6" "51200 51200 7" "102400 51200 6" "153600 51200 7"
  fat_at "$peer" 2048 32 51168 AAA
  ntfs_at "$peer" 2048 51200 51200 BBB
  fat_at "$peer" 2048 102400 51200 CCC
  ntfs_at "$peer" 2048 153600 51200 DDD
}
reflect4
"$bin/kelvoran-cli" --machine "$m1" scan 0 | grep -q 'entry 3: type 07, start 153600, 51200 sectors, NTFS, "DDD"' ||
  { echo "the reflect did not make the four partitions" >&2; exit 1; }
row "edit reflect: FAT NTFS FAT NTFS quick on 640 MB/2048, vs sfdisk + mkfs.fat + mkntfs by hand" reflect4 by_hand4

full() { cli format sfpd reflect --wait; }
read_once() { dd if="$medium" of=/dev/null bs=1M status=none; }
row "full super-floppy format of 640 MB, vs one dd bs=1M read of the image" full read_once

quickf() { cli format sfpd --quick reflect --wait; }
mkfs16() { mkfs.fat -I -F 16 -S 2048 -n BENCH "$peer" >/dev/null 2>&1; }
row "quick super-floppy format of 640 MB, vs mkfs.fat -F 16" quickf mkfs16

echo
echo "$rounds rounds, medians | kelvoran | peer | ratio"
printf '%s\n' "${results[@]}"
