# Kill Duplicates, Logical NOT and the letter-bucket chain against uniq, an
# awk hash and sort. Sourced by bench/compare after the word lists exist.

# One-time inputs, outside the timed commands: the list sorted, and the
# first file for Logical NOT (lib.sh's first_million_list).
LC_ALL=C sort "$W/words.txt" >"$W/sorted.txt"
first_million_list

bench_row "Kill Duplicates (sorted list)" "uniq F G" 0.3 \
  'rm -f "$W/g.txt"' \
  '"$TB" "Kill Duplicates" "$W/sorted.txt" "$W/g.txt"' \
  'uniq "$W/sorted.txt" "$W/g.txt"'

bench_row "Logical NOT (1 M words, 10 M lines)" "awk lowercase hash" 0.1 \
  'cp "$W/first-1m.txt" "$W/f.txt"; rm -f "$W/g.txt"' \
  '"$TB" "Logical NOT" "$W/f.txt" "$W/words.txt"' \
  'awk '\''NR == FNR { seen[tolower($0)] = 1; next } !(tolower($0) in seen)'\'' "$W/f.txt" "$W/words.txt" >"$W/g.txt"'

bench_row "Separate + Mass Sort + Join" "LC_ALL=C sort -o F F" 0.2 \
  'cp "$W/words.txt" "$W/f.txt"; rm -rf "$W/prog"; mkdir -p "$W/prog"' \
  '"$TB" --program-dir "$W/prog" Separate "$W/f.txt" && "$TB" --program-dir "$W/prog" "Mass Sort" "$W/f.txt" && "$TB" --program-dir "$W/prog" Join "$W/f.txt"' \
  'LC_ALL=C sort -o "$W/f.txt" "$W/f.txt"'

# Mass Sort holds one bucket at a time: its peak is checked against the
# largest bucket's size and 24 bytes per line of it.
cp "$W/words.txt" "$W/f.txt"; rm -rf "$W/prog"; mkdir -p "$W/prog"
"$TB" --program-dir "$W/prog" Separate "$W/f.txt" 2>/dev/null
largest=$(ls -S "$W/prog"/letters/*.txt | head -n 1)
largest_lines=$(tr -cd '\r' <"$largest" | wc -c)
/usr/bin/time -f '%M' -o "$W/mass.kb" "$TB" --program-dir "$W/prog" "Mass Sort" "$W/f.txt" 2>/dev/null
memory_check "Mass Sort: largest bucket ($(basename "$largest")) + 24 bytes per line" "$(tail -n 1 "$W/mass.kb")" \
  "$(( ($(stat -c %s "$largest") + 24 * largest_lines) / 1024 ))"
# Separate, Join and Kill Duplicates stream: their peaks stay flat.
memory_check "Kill Duplicates: flat (no more than 16 MB)" "$(awk -F'\t' '$1 ~ /^Kill Duplicates/ { print $3 }' "$ROWS_FILE")" 16384
rm -rf "$W/prog" "$W/f.txt" "$W/mass.kb"
