# Sort at the machine's limit: Sort, Sort + Kill duplicates, Sort on one
# core and Randomize on the word list, and Sort of a 100 M-line list, each
# side by side with its GNU peer. Sourced by bench/compare after the word
# lists exist.
#   BIG_LINES=N   the large list's size (0 leaves its row out)
#   BIG_RUNS=N    runs of the large row (default: RUNS)

bench_row "Sort at the limit" "LC_ALL=C sort -o F F" 0.1 \
  'cp "$W/words.txt" "$W/f.txt"' \
  '"$TB" Sort "$W/f.txt"' \
  'LC_ALL=C sort -o "$W/f.txt" "$W/f.txt"'

bench_row "Sort + Kill duplicates at the limit" "LC_ALL=C sort -u -o F F" 0.1 \
  'cp "$W/words.txt" "$W/f.txt"' \
  '"$TB" --kill-duplicates Sort "$W/f.txt"' \
  'LC_ALL=C sort -u -o "$W/f.txt" "$W/f.txt"'

# The limit: cp of the same bytes over a copy of them on the same file
# system, as Sort replaces its file (both free the old pages and fill new).
if [ "$LINES" -ge 1000000 ]; then lines_label="$((LINES / 1000000)) M"; else lines_label="$((LINES / 1000)) K"; fi
bench_row "Sort $lines_label vs cp of its bytes" "cp of the same bytes, same file system" 2 \
  'cp "$W/words.txt" "$W/f.txt"; cp "$W/words.txt" "$W/g.txt"' \
  '"$TB" Sort "$W/f.txt"' \
  'cp "$W/f.txt" "$W/g.txt"'

bench_row "Sort -u $lines_label vs cp of its bytes" "cp of the same bytes, same file system" 2 \
  'cp "$W/words.txt" "$W/f.txt"; cp "$W/words.txt" "$W/g.txt"' \
  '"$TB" --kill-duplicates Sort "$W/f.txt"' \
  'cp "$W/f.txt" "$W/g.txt"'
rm -f "$W/g.txt"

# Both sides on the same one core.
bench_row "Sort pinned to 1 core" "sort --parallel=1, same core" 0.2 \
  'cp "$W/words.txt" "$W/f.txt"' \
  'taskset -c 0 "$TB" Sort "$W/f.txt"' \
  'LC_ALL=C taskset -c 0 sort --parallel=1 -o "$W/f.txt" "$W/f.txt"'

bench_row "Randomize at the limit" "shuf -o F F" 0.1 \
  'cp "$W/words.txt" "$W/f.txt"' \
  '"$TB" Randomize "$W/f.txt"' \
  'shuf -o "$W/f.txt" "$W/f.txt"'

# The large list, on the tmpfs when memory holds it (lib.sh).
BIG_LINES=${BIG_LINES:-100000000}
if [ "$BIG_LINES" -gt 0 ]; then
  big=$(big_list_folder big "$BIG_LINES")
  echo "bench: generating $BIG_LINES lines in $big" >&2
  "$GEN" --lines "$BIG_LINES" >"$big/words.txt"
  label="Sort, $((BIG_LINES / 1000000)) M lines"
  [ "${big#/dev/shm/}" = "$big" ] && label="$label (on disk)"
  RUNS=${BIG_RUNS:-$RUNS} bench_row "$label" "LC_ALL=C sort -o F F" 0.07 \
    "cp '$big/words.txt' '$big/f.txt'" \
    "\"\$TB\" Sort '$big/f.txt'" \
    "LC_ALL=C sort -o '$big/f.txt' '$big/f.txt'"
  # The file and one 16-byte record per line (as for the word list above).
  memory_check "$label: file size + 16 bytes per line" "$LAST_OURS_KB" \
    "$(( ($(stat -c %s "$big/words.txt") + 16 * BIG_LINES) / 1024 ))"
  # The limit, as for the word list above.
  limit_label="Sort $((BIG_LINES / 1000000)) M vs cp"
  [ "${big#/dev/shm/}" = "$big" ] && limit_label="$limit_label (on disk)"
  RUNS=${BIG_RUNS:-$RUNS} bench_row "$limit_label" "cp of the same bytes, same file system" 2 \
    "cp '$big/words.txt' '$big/f.txt'; cp '$big/words.txt' '$big/g.txt'" \
    "\"\$TB\" Sort '$big/f.txt'" \
    "cp '$big/f.txt' '$big/g.txt'"
  rm -f "$big/g.txt"
  # The stage profile of the large list (the word list's is in rows-4-profile.sh).
  m=$((BIG_LINES / 1000000))
  RUNS=${BIG_RUNS:-$RUNS} profile_row "Sort $m M" "cp '$big/words.txt' '$big/f.txt'" Sort "$big/f.txt"
  RUNS=${BIG_RUNS:-$RUNS} profile_row "Randomize $m M" "cp '$big/words.txt' '$big/f.txt'" Randomize "$big/f.txt"
  rm -rf "$big"
fi
