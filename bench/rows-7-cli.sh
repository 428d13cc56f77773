# tarvik-cli beside the headless driver for Sort and Logical NOT: the same
# engine, so the command line, its progress bar on a pseudo-terminal
# included, should cost nothing you can measure. Sourced by bench/compare.

TC=${TC:-$(dirname "$TB")/../cli/tarvik-cli}
export TC
# Logical NOT's first file, as in rows-2.
first_million_list

# `script` gives the command a pseudo-terminal for standard error, so the
# bar is drawn; what it draws goes to /dev/null with the rest. The driver
# runs under `script` too, as starting one costs some 25 ms of its own.
# A target of 2 % on a run of 0.13-0.2 s is within one scheduler stall:
# these rows take at least CLI_RUNS (21) runs a side; with 9 the same
# code's ratio moved between 0.97 and 1.04.
front_end_rows() {
  bench_row "tarvik-cli sort (bar on a pty)" "tarvik-bench Sort (on a pty)" 1.02 \
    'cp "$W/words.txt" "$W/f.txt"' \
    'script -qec "\"$TC\" sort \"$W/f.txt\"" /dev/null' \
    'script -qec "\"$TB\" Sort \"$W/f.txt\"" /dev/null'
  bench_row "tarvik-cli sort (stage lines)" "tarvik-bench Sort" 1.02 \
    'cp "$W/words.txt" "$W/f.txt"' \
    '"$TC" sort "$W/f.txt"' \
    '"$TB" Sort "$W/f.txt"'
  bench_row "tarvik-cli logical-not (bar on a pty)" "tarvik-bench Logical NOT (on a pty)" 1.02 \
    'cp "$W/first-1m.txt" "$W/f.txt"' \
    'script -qec "\"$TC\" logical-not \"$W/f.txt\" \"$W/words.txt\"" /dev/null' \
    'script -qec "\"$TB\" \"Logical NOT\" \"$W/f.txt\" \"$W/words.txt\"" /dev/null'
  bench_row "tarvik-cli logical-not (stage lines)" "tarvik-bench Logical NOT" 1.02 \
    'cp "$W/first-1m.txt" "$W/f.txt"' \
    '"$TC" logical-not "$W/f.txt" "$W/words.txt"' \
    '"$TB" "Logical NOT" "$W/f.txt" "$W/words.txt"'
}
SHORT_RUNS=${CLI_RUNS:-21} with_short_runs front_end_rows
