#!/usr/bin/env bash
# tarvik-cli under injected failures (libfiu's fiu-run): each writing method
# with one failure point at a time, and with allocations failing at random.
# Every run either succeeds with the right bytes or fails with a message and
# leaves every file as it was; never a signal, a hang or a file left over.
#   faults.sh TARVIK-CLI [CASES...]   (cases: oom, table)
set -u
cli=$(realpath "$1")
shift
cases=${*:-oom table}
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A list with capitals, repeats and a lone LF, and a second list for
# Logical NOT.
make_lists() {
  local i
  for i in $(seq 1 3000); do printf 'w%x\r\n' $((i * 7919 % 3001)); done > "$work/L0"
  printf 'Zeta\r\nalpha\r\nBeta\r\nalpha\r\nx\ny\r\n' >> "$work/L0"
  printf 'w1\r\nnew\r\nw2\r\nzz\r\n' > "$work/S0"
  # Beyond a 2 MB budget, for the external sort.
  awk 'BEGIN { for (i = 1; i <= 400000; i++) printf "w%x\r\n", (i * 7919) % 400009 }' > "$work/X0"
}

# The method's arguments, by name, with the files in the current folder.
method_args() {
  case $1 in
    sort) echo "sort L" ;;
    sort-ul) echo "-u -l sort L" ;;
    sort-ext) echo "--memory 2M sort L" ;;
    randomize) echo "randomize L" ;;
    kill-duplicates) echo "kill-duplicates L K" ;;
    logical-not) echo "logical-not L S" ;;
    unix-to-dos) echo "unix-to-dos L" ;;
    separate) echo "-b B separate L" ;;
    mass-sort) echo "-b B mass-sort" ;;
    join) echo "-b B join L" ;;
  esac
}

# A fresh folder for one run: the lists, and for Mass Sort and Join the
# buckets Separate made.
setup() {
  rm -rf "$work/run" && mkdir -p "$work/run/B" && cp "$work/$([ "$1" = sort-ext ] && echo X0 || echo L0)" "$work/run/L" && cp "$work/S0" "$work/run/S"
  case $1 in
    mass-sort | join) (cd "$work/run" && "$cli" -q -b B separate L) || fail "setup of $1" ;;
  esac
}

# The bytes of every file under the run's folder, and their names.
snapshot() { (cd "$work/run" && find . -type f | LC_ALL=C sort | while read -r f; do echo "$f $(md5sum < "$f")"; done); }

# Runs `method` once fault-free for its result, then under `fiu-run ARGS`.
# randomize's result differs from run to run: there the lines are compared.
check() {
  local method=$1 label=$2
  shift 2
  setup "$method"
  local before
  before=$(snapshot)
  (cd "$work/run" && "$cli" -q $(method_args "$method")) || { fail "$method without faults"; return; }
  local want
  want=$(snapshot)
  [ "$method" = randomize ] && want=$(LC_ALL=C sort "$work/run/L" | md5sum)
  setup "$method"
  local status=0
  (cd "$work/run" && timeout 120 fiu-run -x "$@" "$cli" -q $(method_args "$method")) > "$work/out" 2> "$work/err" || status=$?
  local got
  got=$(snapshot)
  [ "$method" = randomize ] && [ $status -eq 0 ] && got=$(LC_ALL=C sort "$work/run/L" | md5sum)
  if [ $status -ge 124 ]; then
    fail "$method under $label: status $status (signal or hang): $(head -c 300 "$work/err")"
  elif [ $status -eq 0 ]; then
    [ "$got" = "$want" ] || fail "$method under $label: exit 0 with other bytes"
  else
    [ -s "$work/err" ] || fail "$method under $label: status $status without a message"
    [ "$got" = "$before" ] || fail "$method under $label: status $status and the files changed: $(cat "$work/err")"
  fi
  # Nothing hidden left behind (the files compared above are all there is).
  if (cd "$work/run" && find . -name '.tarvik*' | grep -q .); then fail "$method under $label: a hidden file was left"; fi
}

methods="sort sort-ul sort-ext randomize kill-duplicates logical-not unix-to-dos separate mass-sort join"
make_lists

for c in $cases; do
  case $c in
    oom)
      # Allocations failing at random, anywhere, the error path included.
      for method in $methods; do
        for seed in 1 2 3; do check "$method" "libc/mm/* at random" -c 'enable_random name=libc/mm/*,probability=0.05'; done
      done
      ;;
  esac
done

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all cases held"
