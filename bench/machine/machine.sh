# What every benchmark table records about the machine, sourced by the
# benchmark scripts (which set $root and $build first): the load beside the
# run and the machine's own speed in the same run.
#
#   source "$root/bench/machine/machine.sh"
#   measure_start 1 15         # the load, the machine's speed on 1 and 15 threads
#   ...                        # the measurements (child processes, waited for)
#   measure_end                # the speed again, the load: sets $measured
#   echo "$table"$'\n\n'"$measured" | docs_write "$1" NAME docs/FILE.md
#
# Recorded: the machine's speed before and after (on the thread counts given,
# and on each core apart, which on a shared machine can differ by half or
# more), /proc/loadavg before and after, and the share of the machine's
# processor time that other processes took meanwhile (the busy time of every
# core from /proc/stat, less the script's own and its children's). A run is
# busy when that share exceeds EARSTAGE_BENCH_MAX_OTHERS (a fraction of the
# machine, default 0.05); its tables are printed but not written into the
# docs.

# Busy and total jiffies of every core together.
load_cpu() { awk '/^cpu / {busy = $2 + $3 + $4 + $7 + $8 + $9; print busy, busy + $5 + $6; exit}' /proc/stat; }

# This shell's processor time and its waited-for children's, in jiffies.
load_own() {
  local f
  read -ra f </proc/$$/stat
  # Fields 14 to 17 (utime, stime, cutime, cstime), after the name in parentheses.
  local rest="${f[*]}"
  rest="${rest##*) }"
  read -ra f <<<"$rest"
  echo $((f[11] + f[12] + f[13] + f[14]))
}

load_start() {
  load_avg_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  read -r load_busy0 load_total0 < <(load_cpu)
  load_own0="$(load_own)"
}

load_end() {
  local busy total own limit="${EARSTAGE_BENCH_MAX_OTHERS:-0.05}"
  read -r busy total < <(load_cpu)
  own="$(load_own)"
  local after
  after="$(cut -d' ' -f1-3 /proc/loadavg)"
  local others
  others="$(awk -v b=$((busy - load_busy0)) -v t=$((total - load_total0)) -v o=$((own - load_own0)) \
    'BEGIN {s = t > 0 ? (b - o) / t : 0; if (s < 0) s = 0; printf "%.3f", s}')"
  load_busy="$(awk -v s="$others" -v l="$limit" 'BEGIN {print (s > l) ? 1 : 0}')"
  load_line="Load: load average (1, 5, 15 min) $load_avg_before before, $after after; other processes took $(awk -v s="$others" 'BEGIN {printf "%.1f", 100 * s}') % of the machine's processor time during the run (a table is written into the docs only at $(awk -v l="$limit" 'BEGIN {printf "%.1f", 100 * l}') % or less)."
}

# With --docs ($1), stops the script when the run was busy.
load_refuse_docs() {
  if [[ "${1:-}" == --docs && "$load_busy" == 1 ]]; then
    echo "bench: the machine was busier than the threshold; the table is not written into the docs" >&2
    echo "bench: $load_line" >&2
    exit 3
  fi
}

# The machine's own speed on each thread count given (bench/machine/speed.cpp,
# built into the build folder once): lines of THREADS ARITH_MS LIBM_MS
# ARITH_SPEEDUP LIBM_SPEEDUP.
machine_speed() {
  local exe="$build/bench/machine_speed"
  if [[ ! -x "$exe" || "$root/bench/machine/speed.cpp" -nt "$exe" ]]; then
    mkdir -p "$build/bench"
    # shellcheck disable=SC2046
    g++ -std=c++17 $(cat "$root/cmake/flags.txt") "$root/bench/machine/speed.cpp" -pthread -o "$exe"
  fi
  "$exe" "$@"
}

# One sentence of the ranges over the lines of machine_speed in $1.
machine_speed_line() {
  awk '
    { n[$1]++; for (k = 2; k <= 5; k++) {
        if (n[$1] == 1 || $k < lo[$1, k]) lo[$1, k] = $k
        if (n[$1] == 1 || $k > hi[$1, k]) hi[$1, k] = $k } }
    function r(t, k, f) { return sprintf(f, lo[t, k]) (sprintf(f, lo[t, k]) == sprintf(f, hi[t, k]) ? "" : "-" sprintf(f, hi[t, k])) }
    END {
      s = "The machine'"'"'s own speed in this run (bench/machine/speed.cpp, " n[1] " times): on one thread a loop of arithmetic took " r(1, 2, "%.1f") " ms and a loop of exp and log " r(1, 3, "%.1f") " ms"
      for (t in n) if (t != 1) ts[++m] = t + 0
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (ts[j] < ts[i]) { x = ts[i]; ts[i] = ts[j]; ts[j] = x }
      for (i = 1; i <= m; i++) {
        t = ts[i]
        s = s sprintf("; %d threads, each with the same work, %s times as fast (arithmetic) and %s (exp and log)", t, r(t, 4, "%.2f"), r(t, 5, "%.2f"))
      }
      print s (m ? ": the bound of a speed-up on as many threads." : ".")
    }' <<<"$1"
}

# With --docs ($1), writes standard input into block $2 of the docs file $3
# (bench/tables/write_docs.py), or stops the script when the run was busy.
docs_write() {
  [[ "${1:-}" == --docs ]] || return 0
  load_refuse_docs --docs
  python3 "$root/bench/tables/write_docs.py" "$2" "$3"
}

# One sentence of the lines of `machine_speed --cores` in $1 (CORES FASTEST_MS
# SLOWEST_MS): how far its cores differ.
machine_cores_line() {
  awk '
    NR == 1 || $2 < flo { flo = $2 } NR == 1 || $2 > fhi { fhi = $2 }
    NR == 1 || $3 < slo { slo = $3 } NR == 1 || $3 > shi { shi = $3 }
    NR == 1 || $3 / $2 > most { most = $3 / $2 } { n = $1; runs = NR }
    function r(lo, hi) { return sprintf("%.1f", lo) (sprintf("%.1f", lo) == sprintf("%.1f", hi) ? "" : "-" sprintf("%.1f", hi)) }
    END {
      printf "The cores apart (" runs " times): the loop of exp and log on one thread held to each of the " n " cores in turn took " r(flo, fhi) " ms on the fastest and " r(slo, shi) " ms on the slowest, which took up to %.2f times as long; a run on every core has the slowest among them.\n", most
    }' <<<"$1"
}

# Before the measurements: the load, and the machine's speed on the thread
# counts given (none: no speed) and on each core apart.
measure_start() {
  measure_counts=("$@")
  load_start
  measure_speeds=""
  measure_cores=""
  if (($#)); then
    measure_speeds="$(machine_speed "$@")"
    measure_cores="$(machine_speed --cores)"
  fi
}

# After them: the speed again and the load; sets $measured, one paragraph of
# both, and $load_busy.
measure_end() {
  if ((${#measure_counts[@]})); then
    measure_speeds+=$'\n'"$(machine_speed "${measure_counts[@]}")"
    measure_cores+=$'\n'"$(machine_speed --cores)"
  fi
  load_end
  measured="$load_line"
  if [[ -n "$measure_speeds" ]]; then
    measured+=" $(machine_speed_line "$measure_speeds") $(machine_cores_line "$measure_cores")"
  fi
}
