# Where the time of Sort, Randomize, Kill Duplicates and Count Words goes on
# the word list: each stage's steps as the engine reports them, beside the
# whole process (the 100 M-line columns come from rows-4-sort.sh). Sourced by
# bench/compare after the word lists exist.
[ -e "$W/sorted.txt" ] || LC_ALL=C sort "$W/words.txt" >"$W/sorted.txt"
m=$((LINES / 1000000))
profile_row "Sort $m M" 'cp "$W/words.txt" "$W/f.txt"' Sort "$W/f.txt"
profile_row "Sort -u $m M" 'cp "$W/words.txt" "$W/f.txt"' --kill-duplicates Sort "$W/f.txt"
profile_row "Randomize $m M" 'cp "$W/words.txt" "$W/f.txt"' Randomize "$W/f.txt"
profile_row "Kill Dup. $m M" 'rm -f "$W/g.txt"' "Kill Duplicates" "$W/sorted.txt" "$W/g.txt"
profile_row "Count Words $m M" 'true' "Count Words" "$W/words.txt"
rm -f "$W/f.txt" "$W/g.txt"
