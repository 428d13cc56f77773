# The streaming methods and Randomize at the machine's limit: each against
# cp of the same bytes to the same file system (the fastest any program
# that reads and writes them can be), on the word list and, when memory
# allows, on a list of LIMIT_BIG_LINES lines (default 100 M, 0 leaves it
# out); and Randomize against shuf with both pinned to one core. Sourced by
# bench/compare after the word lists exist.
# Each side does the same file work: to a new file (tarvik-cli -o G)
# against cp F G, and in place, which frees the old file's pages too,
# against a copy that replaces its file the same way (cp F G && mv G F).

TC=${TC:-$(dirname "$TB")/../cli/tarvik-cli}
export TC

[ -e "$W/sorted.txt" ] || LC_ALL=C sort "$W/words.txt" >"$W/sorted.txt"

# limit_rows SUFFIX DIR: the rows on DIR's words.txt, words-lf.txt and sorted.txt.
limit_rows() {
  local s=$1 d=$2
  bench_row "Kill Duplicates at the limit$s" "cp F G" 1.3 \
    "rm -f '$d/g.txt'" \
    "\"\$TB\" 'Kill Duplicates' '$d/sorted.txt' '$d/g.txt'" \
    "cp '$d/sorted.txt' '$d/g.txt'"
  bench_row "Randomize to a new file at the limit$s" "cp F G" 1.5 \
    "cp '$d/words.txt' '$d/f.txt'; rm -f '$d/g.txt'" \
    "\"\$TC\" -q randomize '$d/f.txt' -o '$d/g.txt'" \
    "cp '$d/f.txt' '$d/g.txt'"
  bench_row "Unix to Dos to a new file at the limit (LF file)$s" "cp F G" 1.5 \
    "cp '$d/words-lf.txt' '$d/f.txt'; rm -f '$d/g.txt'" \
    "\"\$TC\" -q unix-to-dos '$d/f.txt' -o '$d/g.txt'" \
    "cp '$d/f.txt' '$d/g.txt'"
  bench_row "Randomize in place at the limit$s" "cp F G && mv G F" 1.5 \
    "cp '$d/words.txt' '$d/f.txt'; rm -f '$d/g.txt'" \
    "\"\$TB\" Randomize '$d/f.txt'" \
    "cp '$d/f.txt' '$d/g.txt' && mv '$d/g.txt' '$d/f.txt'"
  bench_row "Unix to Dos in place at the limit$s" "cp F G && mv G F" 1.5 \
    "cp '$d/words-lf.txt' '$d/f.txt'; rm -f '$d/g.txt'" \
    "\"\$TB\" 'Unix to Dos' '$d/f.txt'" \
    "cp '$d/f.txt' '$d/g.txt' && mv '$d/g.txt' '$d/f.txt'"
  rm -f "$d/f.txt" "$d/g.txt"
}

with_short_runs limit_rows "" "$W"

# Both sides on the same one core.
bench_row "Randomize pinned to 1 core" "shuf -o F F, same core" 0.25 \
  'cp "$W/words.txt" "$W/f.txt"' \
  'taskset -c 0 "$TB" Randomize "$W/f.txt"' \
  'taskset -c 0 shuf -o "$W/f.txt" "$W/f.txt"'
rm -f "$W/f.txt"

# The large lists live on the tmpfs beside the word list when memory holds
# them and their copies several times over.
LIMIT_BIG_LINES=${LIMIT_BIG_LINES:-100000000}
if [ "$LIMIT_BIG_LINES" -gt 0 ] && [ "$W" != "${W#/dev/shm/}" ]; then
  limit_bytes=$((LIMIT_BIG_LINES * 10))  # about 9.5 bytes a line with its CR LF
  available=$(awk '/^MemAvailable:/ { print $2 * 1024 }' /proc/meminfo)
  if [ "${available:-0}" -ge $((limit_bytes * 10)) ]; then
    limit_big=$(mktemp -d "$W/limit.XXXXXX")
    echo "bench: generating $LIMIT_BIG_LINES lines in $limit_big" >&2
    "$GEN" --lines "$LIMIT_BIG_LINES" >"$limit_big/words.txt"
    "$GEN" --lines "$LIMIT_BIG_LINES" --lf >"$limit_big/words-lf.txt"
    # Any sorted order puts repeats together; Tarvik's own sort is quick.
    cp "$limit_big/words.txt" "$limit_big/sorted.txt"
    "$TB" Sort "$limit_big/sorted.txt" 2>/dev/null
    limit_rows ", $((LIMIT_BIG_LINES / 1000000)) M lines" "$limit_big"
    rm -rf "$limit_big"
  else
    echo "bench: not enough memory for the $LIMIT_BIG_LINES-line limit rows" >&2
  fi
fi
