# tarvik-cli as a Unix tool, beside the pipelines it replaces: an LF list,
# three lists into one -o, a gzip list read as it is, and a UTF-8 list
# lowered. Sourced by bench/compare.

TC=${TC:-$(dirname "$TB")/../cli/tarvik-cli}
export TC
# Three lists that make up the LF word list, and that list gzipped.
if [ ! -s "$W/part-3.txt" ]; then
  split -n l/3 -d -a 1 "$W/words-lf.txt" "$W/part-"
  for i in 0 1 2; do mv "$W/part-$i" "$W/part-$((i + 1)).txt"; done
fi
[ -s "$W/words-lf.gz" ] || gzip -c "$W/words-lf.txt" >"$W/words-lf.gz"

bench_row "tarvik-cli sort (LF list)" "LC_ALL=C sort -o F F" 0.1 \
  'cp "$W/words-lf.txt" "$W/f.txt"' \
  '"$TC" -q sort "$W/f.txt"' \
  'LC_ALL=C sort -o "$W/f.txt" "$W/f.txt"'
bench_row "tarvik-cli -u sort -o, three LF lists" "LC_ALL=C sort -u -o G A B C" 0.1 \
  'rm -f "$W/g.txt"' \
  '"$TC" -q -u sort -o "$W/g.txt" "$W/part-1.txt" "$W/part-2.txt" "$W/part-3.txt"' \
  'LC_ALL=C sort -u -o "$W/g.txt" "$W/part-1.txt" "$W/part-2.txt" "$W/part-3.txt"'
bench_row "tarvik-cli sort -o G, gzip LF list" "zcat F.gz | LC_ALL=C sort > G" 0.15 \
  'rm -f "$W/g.txt"' \
  '"$TC" -q sort -o "$W/g.txt" "$W/words-lf.gz"' \
  'zcat "$W/words-lf.gz" | LC_ALL=C sort >"$W/g.txt"'
# A UTF-8 list: most words get an é, an Å or an ö.
sed 's/e/é/; s/^A/Å/; s/o$/ö/' "$W/words-lf.txt" >"$W/words-utf8.txt"
bench_row "tarvik-cli -l sort (UTF-8 list)" "LC_ALL=C sort F | tr A-Z a-z > G" 0.1 \
  'cp "$W/words-utf8.txt" "$W/f.txt"' \
  '"$TC" -q -l sort "$W/f.txt"' \
  'LC_ALL=C sort "$W/f.txt" | tr "[:upper:]" "[:lower:]" >"$W/g.txt"'
rm -f "$W/part-"?.txt "$W/words-lf.gz" "$W/words-utf8.txt" "$W/g.txt"
