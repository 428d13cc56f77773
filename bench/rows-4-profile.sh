# Where the time of Sort, Randomize, Kill Duplicates and Count Words goes on
# the word list: each stage's steps as the engine reports them, beside the
# whole process (the 100 M-line columns come from rows-4-sort.sh). Sourced by
# bench/compare after the word lists exist.
[ -e "$W/sorted.txt" ] || LC_ALL=C sort "$W/words.txt" >"$W/sorted.txt"
if [ "$LINES" -ge 1000000 ]; then m="$((LINES / 1000000)) M"; else m="$((LINES / 1000)) K"; fi
profile_row "Sort $m" 'cp "$W/words.txt" "$W/f.txt"' Sort "$W/f.txt"
profile_row "Sort -u $m" 'cp "$W/words.txt" "$W/f.txt"' --kill-duplicates Sort "$W/f.txt"
profile_row "Randomize $m" 'cp "$W/words.txt" "$W/f.txt"' Randomize "$W/f.txt"
profile_row "Kill Dup. $m" 'rm -f "$W/g.txt"' "Kill Duplicates" "$W/sorted.txt" "$W/g.txt"
profile_row "Count Words $m" 'true' "Count Words" "$W/words.txt"
rm -f "$W/f.txt" "$W/g.txt"
