# Logical NOT against rling -n, the hash-based remove-lines tool that keeps
# the input's order and (with -n) its repeats: the list minus 1 M words and
# the list minus another list of its size. rling is built from the copy in
# the shared peers folder (RLING=path uses one already built); without it
# the rows are left out. Sourced by bench/compare.

peers=${PEERS:-$here/../../shared/peers}
if [ -z "${RLING:-}" ] && [ -x "$peers/build-rling.sh" ]; then
  RLING=$("$peers/build-rling.sh" "$W/rling-build" 2>/dev/null) || RLING=
fi
if [ -n "${RLING:-}" ] && [ -x "$RLING" ]; then
  export RLING
  # The first file of the smaller row, as in rows-2, and a second list of
  # the same size for the larger one.
  first_million_list
  "$GEN" --lines "$LINES" --seed 7 >"$W/other.txt"

  # Tarvik rewrites its first file, the words to remove; rling writes the
  # input's lines that the remove file lacks to a file of their own.
  bench_row "Logical NOT (10 M minus 1 M)" "rling -n F G REMOVE" 0.25 \
    'cp "$W/first-1m.txt" "$W/f.txt"; rm -f "$W/g.txt"' \
    '"$TB" "Logical NOT" "$W/f.txt" "$W/words.txt"' \
    '"$RLING" -n "$W/words.txt" "$W/g.txt" "$W/first-1m.txt"'
  bench_row "Logical NOT (10 M minus 10 M)" "rling -n F G REMOVE" 0.25 \
    'cp "$W/other.txt" "$W/f.txt"; rm -f "$W/g.txt"' \
    '"$TB" "Logical NOT" "$W/f.txt" "$W/words.txt"' \
    '"$RLING" -n "$W/words.txt" "$W/g.txt" "$W/other.txt"'
  rm -f "$W/other.txt" "$W/f.txt" "$W/g.txt"
else
  echo "bench: rling not found or not built; its rows are left out" >&2
fi
