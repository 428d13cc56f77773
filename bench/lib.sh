# Helpers for bench/compare: time whole processes side by side, take
# medians, and collect one table. Sourced, not run.

RUNS=${RUNS:-3}
ROWS_FILE=${ROWS_FILE:-$(mktemp)}

# time_once OUTFILE CMD... : runs CMD once, appends "seconds kilobytes" to OUTFILE.
# The wall time is taken with nanoseconds (time's own is in hundredths).
time_once() {
  local out=$1; shift
  local t start end
  t=$(mktemp)
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%M' -o "$t" "$@" >/dev/null 2>&1; then
    echo "bench: command failed: $*" >&2
  fi
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }') $(tail -n 1 "$t")" >>"$out"
  rm -f "$t"
}

# memory_check LABEL MEASURED_KB LIMIT_KB: one line of the memory table.
MEMORY_FILE=${MEMORY_FILE:-$(mktemp)}
memory_check() {
  printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$MEMORY_FILE"
}

# The peak memory (KB) of "ours" and of the peer in the last bench_row.
LAST_OURS_KB=0
LAST_PEER_KB=0

# median_of FILE COLUMN
median_of() {
  sort -n -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'
}

# first_million_list: $W/first-1m.txt, Logical NOT's first file in the rows
# that take it, unless a row file before made it: 1 M lowercase, sorted,
# unique words drawn from the start of $W/words.txt (so a good share of the
# list's lines are found).
first_million_list() {
  [ -s "$W/first-1m.txt" ] && return
  head -n 1500000 "$W/words.txt" | tr -d '\r' | LC_ALL=C tr 'A-Z' 'a-z' | awk '!seen[$0]++' |
    head -n 1000000 | LC_ALL=C sort | sed 's/$/\r/' >"$W/first-1m.txt"
}

# with_short_runs COMMAND...: runs COMMAND with at least SHORT_RUNS runs a
# row. A row of 0.05-0.1 s a run lasts a few scheduler slices, and one run
# the machine stalls moves a median of three by 20-30 %.
SHORT_RUNS=${SHORT_RUNS:-9}
with_short_runs() {
  local saved=$RUNS
  if [ "$RUNS" -lt "$SHORT_RUNS" ]; then RUNS=$SHORT_RUNS; fi
  "$@"
  RUNS=$saved
}

# bench_row LABEL PEERLABEL TARGET PREP OURS PEER
#   TARGET is the ratio the row must stay within, or - for a row shown for
#   reference only. PREP, OURS and PEER are shell snippets; PREP runs before every timed run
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
  LAST_OURS_KB=$ma
  LAST_PEER_KB=$mb
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$ta" "$ma" "$peer_label" "$tb" "$mb" "$target" >>"$ROWS_FILE"
  echo "  $label: ${ta}s vs ${tb}s" >&2
}

# scale_row METHOD LINES PREP OURS: one method at one size, medians of RUNS.
SCALE_FILE=${SCALE_FILE:-$(mktemp)}
scale_row() {
  local method=$1 n=$2 prep=$3 ours=$4
  local a
  a=$(mktemp)
  for ((i = 0; i < RUNS; i++)); do
    bash -c "$prep"
    time_once "$a" bash -c "$ours"
  done
  printf '%s\t%s\t%s\t%s\n' "$method" "$n" "$(median_of "$a" 1)" "$(median_of "$a" 2)" >>"$SCALE_FILE"
  echo "  $method at $n lines: $(median_of "$a" 1)s" >&2
  rm -f "$a"
}

# print_table: the collected rows, with the ratio and whether the target holds.
print_table() {
  awk -F'\t' '
    BEGIN {
      printf "%-44s %9s %10s  %-40s %9s %10s %7s %7s  %s\n", "Tarvik", "wall s", "peak MB", "peer", "wall s", "peak MB", "ratio", "target", "met"
    }
    {
      ratio = ($5 > 0) ? $2 / $5 : 0
      # A target of "-" marks a row shown beside a limit row, not a limit.
      met = ($7 == "-") ? "(ref)" : (ratio <= $7) ? "yes" : "NO"
      printf "%-44s %9.3f %10.1f  %-40s %9.3f %10.1f %7.2f %7s  %s\n", $1, $2, $3 / 1024, $4, $5, $6 / 1024, ratio, ($7 == "-") ? "-" : "<=" $7, met
    }' "$ROWS_FILE"
  if [ -s "$SCALE_FILE" ]; then
    echo
    # Time per n log2 n (Sort) or per n (the streaming methods), and memory
    # per line, relative to the smallest size: flat columns mean the growth
    # is no faster than that.
    awk -F'\t' '
      BEGIN { printf "%-28s %12s %9s %10s %14s %14s\n", "Scale", "lines", "wall s", "peak MB", "time growth", "memory/line B" }
      {
        n = $2; work = ($1 == "Sort") ? n * log(n) / log(2) : n
        per = $3 / work
        if (!($1 in base)) base[$1] = per
        printf "%-28s %12d %9.3f %10.1f %14.2f %14.1f\n", $1, n, $3, $4 / 1024, (base[$1] > 0) ? per / base[$1] : 0, $4 * 1024 / n
      }' "$SCALE_FILE"
  fi
  if [ -s "$MEMORY_FILE" ]; then
    echo
    awk -F'\t' '
      BEGIN { printf "%-60s %12s %12s  %s\n", "Peak memory", "measured MB", "limit MB", "met" }
      { printf "%-60s %12.1f %12.1f  %s\n", $1, $2 / 1024, $3 / 1024, ($2 <= $3) ? "yes" : "NO" }' "$MEMORY_FILE"
  fi
}

# profile_row JOB PREP ARG... : runs tarvik-bench ARG... RUNS times with
# --profile, after PREP each time, and keeps each run's steps and its
# whole-process time for print_profile.
PROFILE_FILE=${PROFILE_FILE:-$(mktemp)}
profile_row() {
  local job=$1 prep=$2
  shift 2
  local steps whole
  steps=$(mktemp); whole=$(mktemp)
  for ((i = 0; i < RUNS; i++)); do
    bash -c "$prep"
    : >"$steps"
    time_once "$whole" "$TB" --profile "$steps" "$@"
    awk -F'\t' -v job="$job" -v run="$i" '{ print job "\t" run "\t" $1 "\t" $2 "\t" $3 }' "$steps" >>"$PROFILE_FILE"
    printf '%s\t%s\twhole process\t\t%s\n' "$job" "$i" "$(tail -n 1 "$whole" | cut -d' ' -f1)" >>"$PROFILE_FILE"
  done
  echo "  profile of $job: $(median_of "$whole" 1)s" >&2
  rm -f "$steps" "$whole"
}

# print_profile: one column per job, one row per step of each stage, each
# the median of its runs in seconds; steps under a millisecond everywhere
# are left out.
print_profile() {
  [ -s "$PROFILE_FILE" ] || return 0
  echo
  awk -F'\t' '
    function median(key,    n, i, j, t, v) {
      n = split(values[key], v, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return v[int((n + 1) / 2)]
    }
    {
      job = $1; row = ($3 == "run" || $3 == "whole process") ? $3 : $3 ": " $4
      if (!(job in seen_job)) { seen_job[job] = 1; jobs[++njobs] = job; last = "" }
      if ($3 != "run" && $3 != "whole process" && !(row in seen_row)) {
        # A new row goes after the last row of this job seen before it (the
        # job'"'"'s first row: before the first row of its stage), so each job
        # keeps its stages in their order.
        seen_row[row] = 1; at = nrows + 1
        if (last != "") { for (r = 1; r <= nrows; r++) if (rows[r] == last) at = r + 1 }
        else { for (r = nrows; r >= 1; r--) if (index(rows[r], $3 ": ") == 1) at = r }
        for (r = nrows; r >= at; r--) rows[r + 1] = rows[r]
        rows[at] = row; nrows++
      }
      if ($3 != "run" && $3 != "whole process") last = row
      key = job SUBSEP row
      values[key] = values[key] " " $5
    }
    END {
      rows[++nrows] = "run"; rows[++nrows] = "whole process"
      printf "%-48s", "Stage profile (s, medians)"
      for (j = 1; j <= njobs; j++) printf " %16s", substr(jobs[j], 1, 16)
      printf "\n"
      for (r = 1; r <= nrows; r++) {
        line = sprintf("%-48s", substr(rows[r] == "run" ? "all stages (inside the process)" : rows[r], 1, 48)); most = 0
        for (j = 1; j <= njobs; j++) {
          key = jobs[j] SUBSEP rows[r]
          if (key in values) { m = median(key); line = line sprintf(" %16.3f", m); if (m > most) most = m }
          else line = line sprintf(" %16s", "-")
        }
        if (most >= 0.001 || rows[r] == "run" || rows[r] == "whole process") print line
      }
    }' "$PROFILE_FILE"
}

# A folder for a large list of LINES lines: on the tmpfs when memory holds
# it, its copy and sort's buffers several times over; otherwise on disk
# beside $TMPDIR. Prints the folder.
#   big_list_folder NAME LINES
big_list_folder() {
  local bytes=$(($2 * 10)) available  # about 9.5 bytes a line with its CR LF
  available=$(awk '/^MemAvailable:/ { print $2 * 1024 }' /proc/meminfo)
  if [ "$W" = "${W#/dev/shm/}" ] || [ "${available:-0}" -lt $((bytes * 8)) ]; then
    mktemp -d "${TMPDIR:-/var/tmp}/tarvik-bench-$1.XXXXXX"
  else
    mktemp -d "$W/$1.XXXXXX"
  fi
}
