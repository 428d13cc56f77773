# The command line's list methods on a password-like LF list with about a
# fifth of its lines repeated, beside rling (its copy in the shared peers
# folder, built here; skipped with a note when it is missing) and the usual
# pipelines. Sourced by bench/compare.

TC=${TC:-$(dirname "$TB")/../cli/tarvik-cli}
export TC
LIST_LINES=${LIST_LINES:-10000000}
LIST_BIG_LINES=${LIST_BIG_LINES:-100000000}

RL=
peers="$here/../../shared/peers"
if [ -x "$peers/build-rling.sh" ] && RL=$("$peers/build-rling.sh" "$W/rling-build" 2>/dev/null) && [ -x "$RL" ]; then
  export RL
else
  RL=
  echo "bench: rling not found beside the project ($peers): its rows are skipped" >&2
fi

"$GEN" --lines "$LIST_LINES" --lf --repeats 20 >"$W/pw.txt"
# The words to remove: 500 000 of the list's own and 500 000 others.
{ awk 'NR % 20 == 0' "$W/pw.txt" | head -n 500000; "$GEN" --lines 500000 --lf --seed 5; } >"$W/known.txt"
n=$(( LIST_LINES / 1000000 ))M

same_as() {  # LABEL FILE FILE
  if cmp -s "$2" "$3"; then echo "  $1: identical: yes" >&2; else echo "  $1: identical: NO" >&2; fi
}

if [ -n "$RL" ]; then
  bench_row "tarvik-cli dedupe, $n LF lines" "rling (first of each, in order)" 0.15 '' \
    '"$TC" -q dedupe "$W/pw.txt" -o "$W/o1.txt"' \
    '"$RL" "$W/pw.txt" "$W/o2.txt"'
  memory_check "tarvik-cli dedupe, $n lines: at most rling's peak" "$LAST_OURS_KB" "$LAST_PEER_KB"
  same_as "dedupe and rling" "$W/o1.txt" "$W/o2.txt"
fi
bench_row "tarvik-cli dedupe, $n LF lines" "awk '!seen[\$0]++'" 0.15 '' \
  '"$TC" -q dedupe "$W/pw.txt" -o "$W/o1.txt"' \
  'awk '\''!seen[$0]++'\'' "$W/pw.txt" >"$W/o2.txt"'
same_as "dedupe and awk" "$W/o1.txt" "$W/o2.txt"

if [ -n "$RL" ]; then
  bench_row "tarvik-cli remove, $n minus 1M" "rling -n (repeats kept)" 0.25 '' \
    '"$TC" -q remove "$W/pw.txt" "$W/known.txt" -o "$W/o1.txt"' \
    '"$RL" -n "$W/pw.txt" "$W/o2.txt" "$W/known.txt"'
  memory_check "tarvik-cli remove, $n minus 1M: at most rling's peak" "$LAST_OURS_KB" "$LAST_PEER_KB"
  same_as "remove and rling -n" "$W/o1.txt" "$W/o2.txt"
fi
bench_row "tarvik-cli remove, $n minus 1M" "grep -vxFf" 0.25 '' \
  '"$TC" -q remove "$W/pw.txt" "$W/known.txt" -o "$W/o1.txt"' \
  'LC_ALL=C grep -vxFf "$W/known.txt" "$W/pw.txt" >"$W/o2.txt"'
same_as "remove and grep -vxFf" "$W/o1.txt" "$W/o2.txt"

bench_row "tarvik-cli frequency, $n LF lines" "LC_ALL=C sort | uniq -c | sort -rn" 0.1 '' \
  '"$TC" -q frequency "$W/pw.txt" -o "$W/o1.txt"' \
  'LC_ALL=C sort "$W/pw.txt" | LC_ALL=C uniq -c | LC_ALL=C sort -rn >"$W/o2.txt"'
# The same counts: the pipeline's "   N word" as "N<TAB>word", both in one order.
awk '{ sub(/^ +/, ""); n = $1; sub(/^[0-9]+ /, ""); print n "\t" $0 }' "$W/o2.txt" | LC_ALL=C sort >"$W/o3.txt"
LC_ALL=C sort "$W/o1.txt" >"$W/o4.txt"
same_as "frequency and the pipeline's counts" "$W/o3.txt" "$W/o4.txt"
rm -f "$W"/o[1-4].txt "$W/known.txt"

# The large list: one run each (rling takes some 40 s and 5 GB), only when
# the machine has the memory for both sides and their files.
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ -n "$RL" ] && [ "${available_kb:-0}" -gt $(( LIST_BIG_LINES / 1000000 * 160 * 1024 )) ]; then
  "$GEN" --lines "$LIST_BIG_LINES" --lf --repeats 20 >"$W/pw.txt"
  n=$(( LIST_BIG_LINES / 1000000 ))M
  RUNS=1 bench_row "tarvik-cli dedupe, $n LF lines" "rling (first of each, in order)" 0.15 '' \
    '"$TC" -q dedupe "$W/pw.txt" -o "$W/o1.txt"' \
    '"$RL" "$W/pw.txt" "$W/o2.txt"'
  memory_check "tarvik-cli dedupe, $n lines: at most rling's peak" "$LAST_OURS_KB" "$LAST_PEER_KB"
  same_as "dedupe and rling, $n" "$W/o1.txt" "$W/o2.txt"
  rm -f "$W/o2.txt"
  RUNS=1 bench_row "tarvik-cli frequency, $n LF lines" "LC_ALL=C sort | uniq -c | sort -rn" 0.1 '' \
    '"$TC" -q frequency "$W/pw.txt" -o "$W/o1.txt"' \
    'LC_ALL=C sort -T "$W" "$W/pw.txt" | LC_ALL=C uniq -c | LC_ALL=C sort -rn >"$W/o2.txt"'
  rm -f "$W"/o[12].txt
else
  echo "bench: the $(( LIST_BIG_LINES / 1000000 ))M-line rows need rling and $(( LIST_BIG_LINES / 1000000 * 160 ))M of free memory: skipped" >&2
fi
rm -f "$W/pw.txt"
