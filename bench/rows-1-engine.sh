# Sort, Randomize, Count Words and Unix to Dos against sort, shuf, wc and unix2dos.
bench_row "Sort" "LC_ALL=C sort -o F F" 0.5 \
  'cp "$W/words.txt" "$W/f.txt"' \
  '"$TB" Sort "$W/f.txt"' \
  'LC_ALL=C sort -o "$W/f.txt" "$W/f.txt"'
# Sort holds the file and one 16-byte record per line, and gives back as
# much text as its scratch and the program take; the limit is the file's
# size and 16 bytes per line.
memory_check "Sort: file size + 16 bytes per line" "$LAST_OURS_KB" \
  "$(( ($(stat -c %s "$W/words.txt") + 16 * LINES) / 1024 ))"
bench_row "Sort + Kill duplicates" "LC_ALL=C sort -u -o F F" 0.5 \
  'cp "$W/words.txt" "$W/f.txt"' \
  '"$TB" --kill-duplicates Sort "$W/f.txt"' \
  'LC_ALL=C sort -u -o "$W/f.txt" "$W/f.txt"'
bench_row "Randomize" "shuf -o F F" 0.5 \
  'cp "$W/words.txt" "$W/f.txt"' \
  '"$TB" Randomize "$W/f.txt"' \
  'shuf -o "$W/f.txt" "$W/f.txt"'
bench_row "Count Words" "wc -l F" 1 \
  'true' \
  '"$TB" "Count Words" "$W/words.txt"' \
  'wc -l "$W/words.txt"'
bench_row "Unix to Dos (LF file)" "unix2dos -n F G" 0.3 \
  'cp "$W/words-lf.txt" "$W/f.txt"; rm -f "$W/g.txt"' \
  '"$TB" "Unix to Dos" "$W/f.txt"' \
  'unix2dos -q -n "$W/f.txt" "$W/g.txt"'
