# How Sort, Count Words and Kill Duplicates grow: 1 M, 10 M and 30 M lines
# (SCALE_LINES to change), time and peak memory per line.
SCALE_LINES=${SCALE_LINES:-"1000000 10000000 30000000"}
for n in $SCALE_LINES; do
  "$GEN" --lines "$n" >"$W/scale.txt"
  cp "$W/scale.txt" "$W/scale-sorted.txt"
  "$TB" Sort "$W/scale-sorted.txt" 2>/dev/null
  scale_row "Sort" "$n" 'cp "$W/scale.txt" "$W/f.txt"' '"$TB" Sort "$W/f.txt"'
  scale_row "Count Words" "$n" 'true' '"$TB" "Count Words" "$W/scale.txt"'
  scale_row "Kill Duplicates (sorted)" "$n" 'rm -f "$W/g.txt"' '"$TB" "Kill Duplicates" "$W/scale-sorted.txt" "$W/g.txt"'
  rm -f "$W/scale.txt" "$W/scale-sorted.txt" "$W/f.txt" "$W/g.txt"
done
