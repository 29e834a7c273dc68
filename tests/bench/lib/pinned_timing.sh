# Shared by the whole-process benchmarks (sourced, not run).
#
# Both sides of every row run on the same cores: the script puts itself on them once, and
# every process it starts inherits them. KELVORAN_BENCH_CPUS chooses them (default 2,3).
if [ -z "${KELVORAN_BENCH_PINNED:-}" ]; then
  KELVORAN_BENCH_PINNED=1 exec taskset -c "${KELVORAN_BENCH_CPUS:-2,3}" "$0" "$@"
fi

# timed ARRAY COMMAND...: runs the command and appends its wall time in ns to ARRAY. The
# clock is bash's own, so nothing but the command is forked inside the interval.
timed() {
  local -n into=$1
  shift
  local a=${EPOCHREALTIME/./}
  "$@"
  local b=${EPOCHREALTIME/./}
  into+=($(((b - a) * 1000)))
}

# cpu_timed ARRAY COMMAND...: as timed, but the CPU time (user + system) of the command's
# processes, from the shell's own account of its children, in ns (1 ms resolution).
children_cpu_ns() {
  local -n ns=$1
  local line u s
  times >"$BENCH_TIMES"
  { read -r line; read -r u s; } <"$BENCH_TIMES"
  ns=0
  for t in "$u" "$s"; do
    local m=${t%%m*} rest=${t#*m}
    rest=${rest%s}
    local sec=${rest%.*} frac=${rest#*.}
    ns=$((ns + (10#$m * 60 + 10#$sec) * 1000000000 + 10#$frac * 1000000))
  done
}
cpu_timed() {
  local -n into_cpu=$1
  shift
  local a b
  children_cpu_ns a
  "$@"
  children_cpu_ns b
  into_cpu+=($((b - a)))
}

# peak ARRAY COMMAND...: the command's peak resident memory (the largest of its processes,
# as GNU time reports it) in KiB, appended to ARRAY; nothing when /usr/bin/time is missing.
peak() {
  local -n into_peak=$1
  shift
  [ -x /usr/bin/time ] || return 0
  /usr/bin/time -f %M -o "$BENCH_TIMES.peak" "$@"
  into_peak+=($(tail -n 1 "$BENCH_TIMES.peak"))
}

# peak_row NAME ARRAY_A ARRAY_B: medians of both sides' peak memory (MiB) and their ratio.
peak_row() {
  local -n ka=$2 kb=$3
  ((${#ka[@]} && ${#kb[@]})) || { echo "| $1 | (no /usr/bin/time) | | | |"; return; }
  awk -v n="$1" -v a="$(median "${ka[@]}")" -v b="$(median "${kb[@]}")" -v lo="$(printf '%s\n' "${ka[@]}" | sort -n | head -1)" \
    -v hi="$(printf '%s\n' "${ka[@]}" | sort -n | tail -1)" \
    'BEGIN {printf "| %s | %.1f MiB | %.1f MiB | %.2f | %.1f-%.1f MiB |\n", n, a / 1024, b / 1024, a / b, lo / 1024, hi / 1024}'
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# paired NAME ARRAY_A ARRAY_B: medians of both sides (ms) and the ratio A/B of each round,
# as median and spread (lowest, quartiles, highest).
paired() {
  local -n pa=$2 pb=$3
  local i ratios=()
  for ((i = 0; i < ${#pa[@]}; i++)); do ratios+=("$(awk -v a="${pa[i]}" -v b="${pb[i]}" 'BEGIN {printf "%.4f", a / b}')"); done
  printf '%s\n' "${ratios[@]}" | sort -g | awk -v n="$1" -v a="$(median "${pa[@]}")" -v b="$(median "${pb[@]}")" '
    {r[NR] = $1}
    END {
      q1 = r[int((NR + 3) / 4)]; q3 = r[int((3 * NR + 3) / 4)]
      printf "| %s | %.1f ms | %.1f ms | %.2f | %.2f-%.2f (%.2f-%.2f) |\n", n, a / 1e6, b / 1e6, r[int((NR + 1) / 2)], q1, q3, r[1], r[NR]
    }'
}

load_average() { local a b c rest; read -r a b c rest </proc/loadavg; echo "$a $b $c"; }
