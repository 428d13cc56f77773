# The console tools against the shell tools that do the same job: rowtally
# against wc -l, uniqfold against tr | uniq, eolfix against unix2dos, and
# lexsplit against a plain copy, the fastest any byte-for-byte filter can be.
# Sourced by bench/compare after the word lists exist.
export TOOLS="$build/tools"

# One-time inputs, outside the timed commands: the list sorted, and running
# text (the words joined by spaces and punctuation).
LC_ALL=C sort "$W/words.txt" >"$W/tools-sorted.txt"
"$GEN" --lines "${LINES:-10000000}" --text >"$W/tools-text.txt"

bench_row "rowtally" "wc -l F" 1.5 \
  'true' \
  '"$TOOLS/rowtally" "$W/words.txt"' \
  'wc -l "$W/words.txt"'
bench_row "uniqfold (sorted list)" "tr A-Z a-z < F | uniq > G" 0.5 \
  'rm -f "$W/tools-g.txt"' \
  '"$TOOLS/uniqfold" "$W/tools-sorted.txt" "$W/tools-g.txt"' \
  'tr A-Z a-z <"$W/tools-sorted.txt" | uniq >"$W/tools-g.txt"'
bench_row "eolfix (LF file)" "unix2dos -n F G" 0.3 \
  'rm -f "$W/tools-g.txt"' \
  '"$TOOLS/eolfix" "$W/words-lf.txt" "$W/tools-g.txt"' \
  'unix2dos -q -n "$W/words-lf.txt" "$W/tools-g.txt"'
bench_row "lexsplit (running text)" "cat F > G" 3 \
  'rm -f "$W/tools-g.txt"' \
  '"$TOOLS/lexsplit" "$W/tools-text.txt" "$W/tools-g.txt"' \
  'cat "$W/tools-text.txt" >"$W/tools-g.txt"'
rm -f "$W/tools-sorted.txt" "$W/tools-text.txt" "$W/tools-g.txt"
