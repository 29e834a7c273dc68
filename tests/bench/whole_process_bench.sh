#!/usr/bin/env bash
# Whole processes against whole processes on the same media, made here by the real tools:
# each row runs this program's command (A) and the standard tools doing the same work (B) as
# separate processes, interleaved A B A B on the same cores, and prints the medians and the
# ratio A/B of each round as median and spread.
# usage: whole_process_bench.sh BIN_DIR [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/lib/pinned_timing.sh"
bin=${1:?usage: whole_process_bench.sh BIN_DIR [ROUNDS]}
rounds=${2:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvoran-whole.XXXXXX")
trap 'rm -rf "$work"' EXIT
BENCH_TIMES="$work/times"
load_before=$(load_average)
copy="$bin/bench-copy-extents"
quiet() { "$@" >/dev/null 2>&1 || true; }

# --- media: 7 layouts x 4 sizes -------------------------------------------------------------
declare -A sectors=([128]=248826 [230]=446325 [640]=310352 [1300]=634896)
declare -A bps=([128]=512 [230]=512 [640]=2048 [1300]=2048)
fat_at() {  # IMAGE BPS START COUNT LABEL [CLUSTER]: FAT16 inside a region, as the format utility makes it
  local c=${6:-1}
  if [ -z "${6:-}" ]; then while (($4 / c > 65000)); do c=$((c * 2)); done; fi
  mkfs.fat -F 16 -s $c --offset="$3" -S "$2" -h "$3" -n "$5" "$1" $(($4 * $2 / 1024)) >/dev/null 2>&1
}
cluster_at() {  # IMAGE BYTE_OFFSET: sectors per cluster of the FAT boot sector there
  od -An -tu1 -j $(($2 + 13)) -N1 "$1" | tr -d ' '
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

results=()
row() {  # NAME A B: rounds of A then B, paired
  local name=$1 a=$2 b=$3 r
  local -a ta=() tb=()
  for ((r = 0; r < rounds; r++)); do
    timed ta $a
    timed tb $b
  done
  results+=("$(paired "$name" ta tb)")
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
# Every image of the corpus (and four of them twice), each drive with its letter settings
# stored, as a machine in use has them: E to Z for the first 22, none stored for the rest.
letters=(E F G H I J K L M N O P Q R S T U V W X Y Z)
drive_images=()
for ((n = 0; n < 32; n++)); do
  x=${images[n % ${#images[@]}]}
  cp --sparse=always "${x%:*}" "$work/drive$n.img"
  tool add-drive
  tool insert "$n" --image "$work/drive$n.img" --sector-size "${x##*:}"
  tool letters "$n" "${letters[n]:--}"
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
  fat_at "$peer" 2048 32 51168 AAA "$cluster_a"
  ntfs_at "$peer" 2048 51200 51200 BBB
  fat_at "$peer" 2048 102400 51200 CCC "$cluster_c"
  ntfs_at "$peer" 2048 153600 51200 DDD
}
reflect4
"$bin/kelvoran-cli" --machine "$m1" scan 0 | grep -q 'entry 3: type 07, start 153600, 51200 sectors, NTFS, "DDD"' ||
  { echo "the reflect did not make the four partitions" >&2; exit 1; }
# The peer makes the FAT volumes with the clusters the program gave them.
cluster_a=$(cluster_at "$medium" $((32 * 2048)))
cluster_c=$(cluster_at "$medium" $((102400 * 2048)))
row "edit reflect: FAT NTFS FAT NTFS quick on 640 MB/2048, vs sfdisk + mkfs.fat + mkntfs by hand" reflect4 by_hand4

full() { cli format sfpd reflect --wait; }
read_once() { dd if="$medium" of=/dev/null bs=1M status=none; }
row "full super-floppy format of 640 MB, vs one dd bs=1M read of the image" full read_once

quickf() { cli format sfpd --quick reflect --wait; }
quickf
cluster_sf=$(cluster_at "$medium" 0)
mkfs16() { mkfs.fat -I -F 16 -S 2048 -s "$cluster_sf" -n BENCH "$peer" >/dev/null 2>&1; }
row "quick super-floppy format of 640 MB, vs mkfs.fat -F 16" quickf mkfs16

# --- window: the program to its first exposed main window, against a minimal Qt 6 main window
# (bench-minimal-window), both ended at that expose, under their own Xvfb ------------------
window_row() {  # MACHINE DRIVES
  local m=$1
  win_a() { DISPLAY=$display KELVORAN_EXIT_AT_FIRST_EXPOSE=1 "$bin/kelvoran" --machine "$m" >/dev/null 2>&1; }
  win_b() { DISPLAY=$display KELVORAN_EXIT_AT_FIRST_EXPOSE=1 "$bin/bench-minimal-window" >/dev/null 2>&1; }
  row "first shown main window, $2, vs a minimal Qt 6 QMainWindow, under Xvfb" win_a win_b
}
if command -v Xvfb >/dev/null && [ -x "$bin/kelvoran" ] && [ -x "$bin/bench-minimal-window" ]; then
  export XDG_RUNTIME_DIR="$work/xdg" && mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
  # Ready once it has written its display number.
  for ((i = 0; i < 200; i++)); do [ -s "$work/display" ] && break; sleep 0.05; done
  display=:$(<"$work/display")
  # Each start must end at the expose: a box in the way (letters changed) would hang it.
  for x in "$m1" "$m"; do
    timeout 60 env DISPLAY=$display KELVORAN_EXIT_AT_FIRST_EXPOSE=1 "$bin/kelvoran" --machine "$x" >/dev/null 2>&1 ||
      { echo "the program did not reach its main window on $x" >&2; exit 1; }
  done
  window_row "$m1" "1 drive"
  window_row "$m" "32 drives"
  # Peak memory of the same starts, beside the minimal window's, interleaved.
  for x in "1 drive:$m1" "32 drives:$m"; do
    declare -a peak_a=() peak_b=()
    for ((r = 0; r < (rounds + 1) / 2; r++)); do
      peak peak_a env DISPLAY=$display KELVORAN_EXIT_AT_FIRST_EXPOSE=1 "$bin/kelvoran" --machine "${x#*:}" >/dev/null 2>&1
      peak peak_b env DISPLAY=$display KELVORAN_EXIT_AT_FIRST_EXPOSE=1 "$bin/bench-minimal-window" >/dev/null 2>&1
    done
    results+=("$(peak_row "peak memory, first shown main window, ${x%%:*}, vs the minimal Qt 6 window" peak_a peak_b)")
    echo "${results[-1]}"
  done
else
  echo "window rows skipped: Xvfb, kelvoran or bench-minimal-window missing"
fi

# --- growth: list on 1, 8 and 32 drives, CPU time of the whole process ---------------------
growth_machine() {  # DIR N: N drives from the corpus with their letters stored
  "$bin/kelvoran-machine" --machine "$1" init --empty >/dev/null
  local n
  for ((n = 0; n < $2; n++)); do
    x=${images[n % ${#images[@]}]}
    "$bin/kelvoran-machine" --machine "$1" add-drive >/dev/null
    cp --sparse=always "${x%:*}" "$1.drive$n.img"
    "$bin/kelvoran-machine" --machine "$1" insert "$n" --image "$1.drive$n.img" --sector-size "${x##*:}" >/dev/null
    "$bin/kelvoran-machine" --machine "$1" letters "$n" "${letters[n]:--}" >/dev/null
  done
  "$bin/kelvoran-machine" --machine "$1" boot >/dev/null
}
growth_machine "$work/g1" 1
growth_machine "$work/g8" 8
declare -a cpu1 cpu8 cpu32 wall1 wall8 wall32
list_on() { quiet "$bin/kelvoran-cli" --machine "$1" list; }
for ((r = 0; r < rounds; r++)); do
  cpu_timed cpu1 list_on "$work/g1"
  cpu_timed cpu8 list_on "$work/g8"
  cpu_timed cpu32 list_on "$m"
  timed wall1 list_on "$work/g1"
  timed wall8 list_on "$work/g8"
  timed wall32 list_on "$m"
done
growth="$(awk -v c1="$(median "${cpu1[@]}")" -v c8="$(median "${cpu8[@]}")" -v c32="$(median "${cpu32[@]}")" \
  -v w1="$(median "${wall1[@]}")" -v w8="$(median "${wall8[@]}")" -v w32="$(median "${wall32[@]}")" \
  'BEGIN {printf "| list | 1 drive: %.1f ms CPU, %.1f ms | 8: %.1f ms CPU, %.1f ms | 32: %.1f ms CPU, %.1f ms | CPU 32/1 = %.2f (linear: 32) |", \
    c1/1e6, w1/1e6, c8/1e6, w8/1e6, c32/1e6, w32/1e6, c32/c1}')"
echo "$growth"

echo
echo "$rounds rounds on CPUs $(taskset -pc $$ | sed 's/.*: //'); load average before $load_before, after $(load_average)"
echo "| work | kelvoran (median) | peer (median) | paired ratio | quartiles (range) |"
printf '%s\n' "${results[@]}"
echo "$growth"
# CPU must grow at most linearly with the drives.
awk -v c1="$(median "${cpu1[@]}")" -v c32="$(median "${cpu32[@]}")" 'BEGIN {exit !(c32 <= 32 * c1)}' ||
  { echo "list on 32 drives costs more than 32 times the CPU of 1 drive" >&2; exit 1; }
