# Helpers for bench/compare: time whole processes side by side, take
# medians, and collect one table. Sourced, not run.

RUNS=${RUNS:-3}
ROWS_FILE=${ROWS_FILE:-$(mktemp)}

# time_once OUTFILE CMD... : runs CMD once, appends "seconds kilobytes" to OUTFILE.
time_once() {
  local out=$1; shift
  local t
  t=$(mktemp)
  if ! /usr/bin/time -f '%e %M' -o "$t" "$@" >/dev/null 2>&1; then
    echo "bench: command failed: $*" >&2
  fi
  tail -n 1 "$t" >>"$out"
  rm -f "$t"
}

# median_of FILE COLUMN
median_of() {
  sort -n -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'
}

# bench_row LABEL PEERLABEL TARGET PREP OURS PEER
#   PREP, OURS and PEER are shell snippets; PREP runs before every timed run
#   (of either side) to lay out fresh input. Ours and the peer alternate.
bench_row() {
  local label=$1 peer_label=$2 target=$3 prep=$4 ours=$5 peer=$6
  local a b
  a=$(mktemp); b=$(mktemp)
  for ((i = 0; i < RUNS; i++)); do
    bash -c "$prep"
    time_once "$a" bash -c "$ours"
    bash -c "$prep"
    time_once "$b" bash -c "$peer"
  done
  local ta tb ma mb
  ta=$(median_of "$a" 1); tb=$(median_of "$b" 1)
  ma=$(median_of "$a" 2); mb=$(median_of "$b" 2)
  rm -f "$a" "$b"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$ta" "$ma" "$peer_label" "$tb" "$mb" "$target" >>"$ROWS_FILE"
  echo "  $label: ${ta}s vs ${tb}s" >&2
}

# print_table: the collected rows, with the ratio and whether the target holds.
print_table() {
  awk -F'\t' '
    BEGIN {
      printf "%-44s %9s %10s  %-40s %9s %10s %7s %7s  %s\n", "Tarvik", "wall s", "peak MB", "peer", "wall s", "peak MB", "ratio", "target", "met"
    }
    {
      ratio = ($5 > 0) ? $2 / $5 : 0
      met = (ratio <= $7) ? "yes" : "NO"
      printf "%-44s %9.3f %10.1f  %-40s %9.3f %10.1f %7.2f %7s  %s\n", $1, $2, $3 / 1024, $4, $5, $6 / 1024, ratio, "<=" $7, met
    }' "$ROWS_FILE"
}
