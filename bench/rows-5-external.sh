# Sort and Mass Sort of lists larger than the memory budget (--memory set
# to a quarter of the list), against sort -S with the same size. Sourced by
# bench/compare after the word lists exist.

# Sort: the list is 4 times the budget. The runs go beside the file.
list_bytes=$(stat -c %s "$W/words.txt")
quarter_kb=$(( list_bytes / 4 / 1024 ))
bench_row "Sort, list 4 x --memory (${quarter_kb}K)" "LC_ALL=C sort -S ${quarter_kb}K -o F F" 0.5 \
  'cp "$W/words.txt" "$W/f.txt"' \
  '"$TB" --memory '"${quarter_kb}"'K Sort "$W/f.txt"' \
  'LC_ALL=C sort -S '"${quarter_kb}"'K -T "$W" -o "$W/f.txt" "$W/f.txt"'
memory_check "Sort, list 4 x --memory: the budget + 10%" "$LAST_OURS_KB" "$(( quarter_kb * 11 / 10 ))"
# The result is the in-memory Sort's, byte for byte.
cp "$W/words.txt" "$W/f.txt"; cp "$W/words.txt" "$W/g.txt"
"$TB" --memory "${quarter_kb}K" Sort "$W/f.txt" 2>/dev/null
"$TB" Sort "$W/g.txt" 2>/dev/null
if cmp -s "$W/f.txt" "$W/g.txt"; then same=yes; else same=NO; fi
echo "  Sort, list 4 x --memory: output identical to the in-memory Sort: $same" >&2

# Mass Sort: 81% of the lines start with a digit, as in real password
# lists, so the first bucket (letters/96.txt) is by far the largest; the budget is
# a quarter of it.
awk 'NR % 100 < 81 { print (NR % 10) $0; next } { print }' "$W/words.txt" >"$W/digits.txt"
rm -rf "$W/prog"; mkdir -p "$W/prog"
"$TB" --program-dir "$W/prog" Separate "$W/digits.txt" 2>/dev/null
cp -r "$W/prog" "$W/prog-fresh"
bucket_kb=$(( $(stat -c %s "$W/prog/letters/96.txt") / 4 / 1024 ))
bench_row "Mass Sort, a bucket 4 x --memory (${bucket_kb}K)" "LC_ALL=C sort -S ${bucket_kb}K of that bucket" 1 \
  'rm -rf "$W/prog"; cp -r "$W/prog-fresh" "$W/prog"' \
  '"$TB" --memory '"${bucket_kb}"'K --program-dir "$W/prog" "Mass Sort" "$W/digits.txt"' \
  'LC_ALL=C sort -S '"${bucket_kb}"'K -T "$W" -o "$W/prog/letters/96.txt" "$W/prog/letters/96.txt"'
memory_check "Mass Sort, a bucket 4 x --memory: the budget + 10%" "$LAST_OURS_KB" "$(( bucket_kb * 11 / 10 ))"
rm -rf "$W/prog"; cp -r "$W/prog-fresh" "$W/prog"
"$TB" --memory "${bucket_kb}K" --program-dir "$W/prog" "Mass Sort" "$W/digits.txt" 2>/dev/null
cp "$W/prog-fresh/letters/96.txt" "$W/g.txt"
"$TB" Sort "$W/g.txt" 2>/dev/null
if cmp -s "$W/prog/letters/96.txt" "$W/g.txt"; then same=yes; else same=NO; fi
echo "  Mass Sort, a bucket 4 x --memory: 96.txt identical to the in-memory Sort: $same" >&2
rm -rf "$W/prog" "$W/prog-fresh" "$W/digits.txt" "$W/f.txt" "$W/g.txt"
