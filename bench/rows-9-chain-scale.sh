# The bucket chain and Sort on one core on a large list, and Sort of a huge
# list on disk, each side by side with its GNU peer. Sourced by
# bench/compare after the word lists exist.
#   CHAIN_LINES=N   the large list's size (default: BIG_LINES, else 100 M; 0
#                   leaves these rows out)
#   CHAIN_RUNS=N    runs of these rows (default: BIG_RUNS, else RUNS)
#   HUGE_LINES=N    a list on disk (/var/tmp, or TMPDIR) sorted beside
#                   `sort`, `cp` and `cp && sync`, and Randomized and Kill
#                   Duplicated beside `cp && sync` (default 0: left out;
#                   300000000 for the 300 M-line rows, which take some
#                   minutes a run)
#   HUGE_RUNS=N     runs of the huge rows (default: RUNS)
#   HUGE_SORT=0     leaves out the row against `sort` (minutes a run)
#   HUGE_SORT_FLAGS the peer's own options there, e.g. "-S 4G" to keep sort
#                   from taking most of a shared machine's memory

# Where Separate's time goes on the word list (its steps: read, lines
# placed, written, synced and renamed, swapped in).
if [ "$LINES" -ge 1000000 ]; then m="$((LINES / 1000000)) M"; else m="$((LINES / 1000)) K"; fi
profile_row "Separate $m" 'rm -rf "$W/prog"; mkdir -p "$W/prog"' --program-dir "$W/prog" Separate "$W/words.txt"
rm -rf "$W/prog"

CHAIN_LINES=${CHAIN_LINES:-${BIG_LINES:-100000000}}
if [ "$CHAIN_LINES" -gt 0 ]; then
  chain=$(big_list_folder chain "$CHAIN_LINES")
  echo "bench: generating $CHAIN_LINES lines in $chain" >&2
  "$GEN" --lines "$CHAIN_LINES" >"$chain/words.txt"
  m="$((CHAIN_LINES / 1000000)) M lines"
  [ "${chain#/dev/shm/}" = "$chain" ] && m="$m, on disk"
  runs=${CHAIN_RUNS:-${BIG_RUNS:-$RUNS}}
  RUNS=$runs bench_row "Separate + Mass Sort + Join, $m" "LC_ALL=C sort -o F F" 0.2 \
    "cp '$chain/words.txt' '$chain/f.txt'; rm -rf '$chain/prog'; mkdir -p '$chain/prog'" \
    "\"\$TB\" --program-dir '$chain/prog' Separate '$chain/f.txt' && \"\$TB\" --program-dir '$chain/prog' 'Mass Sort' '$chain/f.txt' && \"\$TB\" --program-dir '$chain/prog' Join '$chain/f.txt'" \
    "LC_ALL=C sort -o '$chain/f.txt' '$chain/f.txt'"
  # Both sides on the same one core.
  RUNS=$runs bench_row "Sort pinned to 1 core, $m" "sort --parallel=1, same core" 0.2 \
    "cp '$chain/words.txt' '$chain/f.txt'" \
    "taskset -c 0 \"\$TB\" Sort '$chain/f.txt'" \
    "LC_ALL=C taskset -c 0 sort --parallel=1 -o '$chain/f.txt' '$chain/f.txt'"
  rm -rf "$chain"
fi

# The huge list stays on disk whatever the memory: the page cache holds what
# it can of the list, its copy and the runs of sort. Each run starts from a
# copy synced to disk, so that neither side pays for writing back the
# copy made before it.
HUGE_LINES=${HUGE_LINES:-0}
if [ "$HUGE_LINES" -gt 0 ]; then
  huge=$(mktemp -d "${TMPDIR:-/var/tmp}/tarvik-bench-huge.XXXXXX")
  echo "bench: generating $HUGE_LINES lines in $huge" >&2
  "$GEN" --lines "$HUGE_LINES" >"$huge/words.txt"
  sync "$huge/words.txt"
  fresh="cp '$huge/words.txt' '$huge/f.txt'; sync '$huge/f.txt'; rm -f '$huge/g.txt'"
  label="Sort, $((HUGE_LINES / 1000000)) M lines on disk"
  m="$((HUGE_LINES / 1000000)) M on disk"
  if [ "${HUGE_SORT:-1}" != 0 ]; then
    RUNS=${HUGE_RUNS:-$RUNS} bench_row "$label" "LC_ALL=C sort ${HUGE_SORT_FLAGS:+$HUGE_SORT_FLAGS }-o F F" 0.1 \
      "$fresh" \
      "\"\$TB\" Sort '$huge/f.txt'" \
      "LC_ALL=C sort ${HUGE_SORT_FLAGS:-} -T '$huge' -o '$huge/f.txt' '$huge/f.txt'"
  fi
  # The limit. cp F G leaves its copy in the page cache, while the safe
  # commit returns only once the new file is on the disk; a copy that must
  # be on the disk when it is done is cp F G && sync G (coreutils' sync of
  # that one file). Both rows, so that the sync's share shows. Each side
  # does the same file work: a new file (tarvik-cli -o G) against the copy,
  # and in place against a copy that replaces its file the same way
  # (cp F G && sync G && mv G F), for the old file's blocks are freed
  # before either returns, and a file system mounted with discard waits
  # for the disk to drop them. The page-cache row is for reference: its
  # copy is not on the disk when cp returns.
  TC=${TC:-$(dirname "$TB")/../cli/tarvik-cli}
  export TC
  RUNS=${HUGE_RUNS:-$RUNS} bench_row "Sort, $m, against cp" "cp F G (in the page cache)" - \
    "$fresh" \
    "\"\$TB\" Sort '$huge/f.txt'" \
    "cp '$huge/f.txt' '$huge/g.txt'"
  RUNS=${HUGE_RUNS:-$RUNS} bench_row "Sort, $m at the limit" "cp F G && sync G" 2.0 \
    "$fresh" \
    "\"\$TC\" -q sort '$huge/f.txt' -o '$huge/g.txt'" \
    "cp '$huge/f.txt' '$huge/g.txt' && sync '$huge/g.txt'"
  RUNS=${HUGE_RUNS:-$RUNS} bench_row "Sort in place, $m at the limit" "cp F G && sync G && mv G F" 2.0 \
    "$fresh" \
    "\"\$TB\" Sort '$huge/f.txt'" \
    "cp '$huge/f.txt' '$huge/g.txt' && sync '$huge/g.txt' && mv '$huge/g.txt' '$huge/f.txt'"
  memory_check "$label: file size + 20 bytes per line" "$LAST_OURS_KB" \
    "$(( ($(stat -c %s "$huge/words.txt") + 20 * HUGE_LINES) / 1024 ))"
  # The streaming and shuffling methods on the same list and disk, against
  # the same limits (Kill Duplicates on the list sorted once).
  RUNS=${HUGE_RUNS:-$RUNS} bench_row "Randomize, $m at the limit" "cp F G && sync G" 1.5 \
    "$fresh" \
    "\"\$TC\" -q randomize '$huge/f.txt' -o '$huge/g.txt'" \
    "cp '$huge/f.txt' '$huge/g.txt' && sync '$huge/g.txt'"
  RUNS=${HUGE_RUNS:-$RUNS} bench_row "Randomize in place, $m at the limit" "cp F G && sync G && mv G F" 1.5 \
    "$fresh" \
    "\"\$TB\" Randomize '$huge/f.txt'" \
    "cp '$huge/f.txt' '$huge/g.txt' && sync '$huge/g.txt' && mv '$huge/g.txt' '$huge/f.txt'"
  cp "$huge/words.txt" "$huge/sorted.txt"
  "$TB" Sort "$huge/sorted.txt" 2>/dev/null
  RUNS=${HUGE_RUNS:-$RUNS} bench_row "Kill Duplicates, $m at the limit" "cp F G && sync G" 1.3 \
    "rm -f '$huge/g.txt'" \
    "\"\$TB\" 'Kill Duplicates' '$huge/sorted.txt' '$huge/g.txt'" \
    "cp '$huge/sorted.txt' '$huge/g.txt' && sync '$huge/g.txt'"
  # Where Sort's and Randomize's time goes there.
  profile_row "Sort $m" "$fresh" Sort "$huge/f.txt"
  profile_row "Randomize $m" "$fresh" Randomize "$huge/f.txt"
  rm -rf "$huge"
fi
