# The console tools against the shell tools that do the same job (rowtally
# against wc -l, uniqfold against tr | uniq, eolfix against unix2dos,
# lexsplit against tr) and against cp of their input to the same file
# system, the fastest any filter that reads and writes the bytes can be: on
# the word list and, when memory allows, on lists of TOOLS_BIG_LINES lines
# (default 100 M, 0 leaves them out). Sourced by bench/compare after the
# word lists exist.
export TOOLS="$build/tools"

# tool_rows LABEL DIR: the rows on DIR's words.txt, words-lf.txt, text.txt
# and sorted.txt.
tool_rows() {
  local s=$1 d=$2
  bench_row "rowtally$s" "wc -l F" 1 \
    'true' \
    "\"\$TOOLS/rowtally\" '$d/words.txt'" \
    "wc -l '$d/words.txt'"
  bench_row "uniqfold$s (sorted list)" "cp F G" 1.5 \
    "rm -f '$d/g.txt'" \
    "\"\$TOOLS/uniqfold\" '$d/sorted.txt' '$d/g.txt'" \
    "cp '$d/sorted.txt' '$d/g.txt'"
  bench_row "uniqfold$s (sorted list)" "tr A-Z a-z < F | uniq > G" 0.5 \
    "rm -f '$d/g.txt'" \
    "\"\$TOOLS/uniqfold\" '$d/sorted.txt' '$d/g.txt'" \
    "tr A-Z a-z <'$d/sorted.txt' | uniq >'$d/g.txt'"
  bench_row "eolfix$s (LF file)" "cp F G" 1.5 \
    "rm -f '$d/g.txt'" \
    "\"\$TOOLS/eolfix\" '$d/words-lf.txt' '$d/g.txt'" \
    "cp '$d/words-lf.txt' '$d/g.txt'"
  bench_row "eolfix$s (LF file)" "unix2dos -n F G" 0.3 \
    "rm -f '$d/g.txt'" \
    "\"\$TOOLS/eolfix\" '$d/words-lf.txt' '$d/g.txt'" \
    "unix2dos -q -n '$d/words-lf.txt' '$d/g.txt'"
  bench_row "lexsplit$s (running text)" "cp F G" 1.5 \
    "rm -f '$d/g.txt'" \
    "\"\$TOOLS/lexsplit\" '$d/text.txt' '$d/g.txt'" \
    "cp '$d/text.txt' '$d/g.txt'"
  bench_row "lexsplit$s (running text)" "tr '[:punct:][:space:]' '\\n' < F > G" 1 \
    "rm -f '$d/g.txt'" \
    "\"\$TOOLS/lexsplit\" '$d/text.txt' '$d/g.txt'" \
    "LC_ALL=C tr '[:punct:][:space:]' '\\n' <'$d/text.txt' >'$d/g.txt'"
  rm -f "$d/g.txt"
}

# One-time inputs, outside the timed commands: the list sorted, and running
# text (the words joined by spaces and punctuation).
mkdir -p "$W/tools"
ln -f "$W/words.txt" "$W/tools/words.txt"
ln -f "$W/words-lf.txt" "$W/tools/words-lf.txt"
LC_ALL=C sort "$W/words.txt" >"$W/tools/sorted.txt"
"$GEN" --lines "${LINES:-10000000}" --text >"$W/tools/text.txt"
with_short_runs tool_rows "" "$W/tools"
rm -rf "$W/tools"

# The large lists, on the tmpfs when memory holds them (lib.sh).
TOOLS_BIG_LINES=${TOOLS_BIG_LINES:-100000000}
if [ "$TOOLS_BIG_LINES" -gt 0 ]; then
  big=$(big_list_folder tools-big "$TOOLS_BIG_LINES")
  where=""
  [ "${big#/dev/shm/}" = "$big" ] && where=", on disk"
  echo "bench: generating $TOOLS_BIG_LINES lines for the tools in $big" >&2
  "$GEN" --lines "$TOOLS_BIG_LINES" >"$big/words.txt"
  "$GEN" --lines "$TOOLS_BIG_LINES" --lf >"$big/words-lf.txt"
  "$GEN" --lines "$TOOLS_BIG_LINES" --text >"$big/text.txt"
  # Sorted by Sort itself, in a fraction of sort's time: any order that puts
  # repeats together does for uniqfold.
  cp "$big/words.txt" "$big/sorted.txt"
  "$TB" Sort "$big/sorted.txt" 2>/dev/null
  tool_rows ", $((TOOLS_BIG_LINES / 1000000)) M$where" "$big"
  rm -rf "$big"
fi
