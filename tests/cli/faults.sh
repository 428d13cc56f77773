#!/usr/bin/env bash
# tarvik-cli under injected failures (libfiu's fiu-run): each writing method
# with one failure point at a time, and with allocations failing at random.
# Every run either succeeds with the right bytes or fails with a message and
# leaves every file as it was; never a signal, a hang or a file left over.
#   faults.sh TARVIK-CLI CASE [METHOD...]
# CASE is oom (allocations failing at random), table (each failure point in
# turn), swap (a new version renamed over the list during the save) or kill
# (kill -9 just before the list is replaced); the
# methods are all of them when none is named.
set -u
cli=$(realpath "$1")
case_name=$2
shift 2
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
  # Over 16 MB with repeats: Sort reserves its new file while it sorts,
  # and Sort + Kill duplicates cuts it.
  awk 'BEGIN { for (i = 1; i <= 2400000; i++) printf "w%x\r\n", (i * 7919) % 700001 }' > "$work/B0"
}

# The method's arguments, by name, with the files in the current folder.
method_args() {
  case $1 in
    sort) echo "sort L" ;;
    sort-ul) echo "-u -l sort L" ;;
    sort-ext) echo "--memory 2M sort L" ;;
    sort-big) echo "sort L" ;;
    sort-u-big) echo "-u sort L" ;;
    randomize) echo "randomize L" ;;
    kill-duplicates) echo "kill-duplicates L K" ;;
    logical-not) echo "logical-not L S" ;;
    unix-to-dos) echo "unix-to-dos L" ;;
    separate) echo "-b B separate L" ;;
    mass-sort) echo "-b B mass-sort" ;;
    join) echo "-b B join L" ;;
    dedupe) echo "dedupe L" ;;
    dedupe-ext) echo "--memory 1M dedupe L" ;;
    remove) echo "-u remove L S" ;;
    frequency) echo "frequency L -o F" ;;
  esac
}

# A fresh folder for one run: the lists, and for Mass Sort and Join the
# buckets Separate made.
setup() {
  rm -rf "$work/run" && mkdir -p "$work/run/B" && cp "$work/$(case $1 in *-ext) echo X0 ;; *-big) echo B0 ;; *) echo L0 ;; esac)" "$work/run/L" && cp "$work/S0" "$work/run/S"
  case $1 in
    mass-sort | join) (cd "$work/run" && "$cli" -q -b B separate L) || fail "setup of $1" ;;
  esac
}

# The bytes of every file under the run's folder but the hidden ones, a
# line each: sum and name. Randomize's list by its sorted lines, as its
# order differs from run to run.
snapshot() {
  (cd "$work/run" && find . -type f ! -name '.tarvik*' | LC_ALL=C sort | xargs -d '\n' md5sum |
    if [ "$1" = randomize ]; then sed "s|^.*  ./L\$|$(LC_ALL=C sort L | md5sum | cut -c1-32)  ./L (sorted)|"; else cat; fi)
}

# The hidden files and folders under the run's folder, but the bucket
# folder's lock, which stays.
hidden() { (cd "$work/run" && find . -name '.tarvik*' ! -name .tarvik-lock); }

# The files a fault-free run of each method leaves, once per method.
declare -A wanted
want() {
  if [ -z "${wanted[$1]:-}" ]; then
    setup "$1"
    (cd "$work/run" && "$cli" -q $(method_args "$1")) || fail "$1 without faults"
    wanted[$1]=$(snapshot "$1")
  fi
  echo "${wanted[$1]}"
}

# Runs `method` under `fiu-run -x ARGS`: exit 0 and the files of a fault-free
# run, or a failure with a message and every file as it was (Mass Sort puts
# one bucket after another in place: there each file is the one or the other).
check() {
  local method=$1 label=$2
  shift 2
  local want
  want=$(want "$method")
  setup "$method"
  local before
  before=$(snapshot "$method")
  local status=0
  (cd "$work/run" && timeout 120 fiu-run -x "$@" "$cli" -q $(method_args "$method")) > "$work/out" 2> "$work/err" || status=$?
  local got
  got=$(snapshot "$method")
  if [ $status -ge 124 ]; then
    fail "$method under $label: status $status (signal or hang): $(head -c 300 "$work/err")"
  elif [ $status -eq 0 ]; then
    [ "$got" = "$want" ] || fail "$method under $label: exit 0 with other bytes"
  else
    # Where writes fail, the message may fail to be written too.
    case $label in posix/io/rw/write*) ;; *)
      [ -s "$work/err" ] || fail "$method under $label: status $status without a message" ;;
    esac
    if [ "$method" = mass-sort ]; then
      local line
      while read -r line; do
        grep -qxF "$line" <(echo "$before"; echo "$want") || fail "$method under $label: ${line%% *} is neither the old nor the new bucket"
      done <<< "$got"
    else
      [ "$got" = "$before" ] || fail "$method under $label: status $status and the files changed: $(head -c 300 "$work/err")"
    fi
  fi
  # Nothing hidden left behind. Where no file can be removed, the old list
  # may stay under its hidden name, and the next run removes it.
  if [[ $label == posix/io/dir/unlink* ]] && hidden | grep -q .; then
    (cd "$work/run" && "$cli" -q $(method_args "$method")) || fail "$method after $label: the next run failed"
  fi
  if hidden | grep -q .; then fail "$method under $label: a hidden file was left"; fi
}

# One failure point at a time, failing always and failing at random; the
# short reads and writes (the reduce points) at random only.
points="posix/io/oc/open posix/io/oc/close posix/io/rw/read posix/io/rw/pread posix/io/rw/write posix/io/rw/pwrite
  posix/io/rw/writev posix/io/rw/ftruncate posix/io/sync/fsync posix/io/sync/fdatasync posix/io/dir/rename
  posix/io/dir/unlink posix/mm/mmap libc/mm/malloc"
reduce_points="posix/io/rw/read/reduce posix/io/rw/pread/reduce posix/io/rw/write/reduce posix/io/rw/pwrite/reduce
  posix/io/rw/writev/reduce"

methods=${*:-sort sort-ul sort-ext sort-big sort-u-big randomize kill-duplicates logical-not unix-to-dos separate mass-sort join dedupe dedupe-ext remove
  frequency}
make_lists

for c in $case_name; do
  case $c in
    oom)
      # Allocations failing at random, anywhere, the error path included.
      for method in $methods; do
        for seed in 1 2 3; do check "$method" "libc/mm/* at random" -c 'enable_random name=libc/mm/*,probability=0.05'; done
      done
      ;;
    swap)
      # The save held at its rename (strace delays it) while another version
      # is renamed over the list: that version stays, and the run fails.
      for method in sort unix-to-dos randomize; do
        setup "$method"
        printf 'theirs\r\n' > "$work/theirs"
        (cd "$work/run" && exec timeout 120 strace -f -o /dev/null -e trace=rename,renameat2 \
          -e inject=rename,renameat2:delay_enter=1000000 "$cli" -q $(method_args "$method")) 2> "$work/err" &
        runner=$!
        # The new file takes its hidden name just before it replaces the list.
        for _ in $(seq 1 1000); do
          hidden | grep -q . && break
          sleep 0.01
        done
        mv "$work/theirs" "$work/run/L"
        status=0
        wait $runner || status=$?
        [ $status -ne 0 ] && [ $status -lt 124 ] || fail "swap, $method: status $status"
        grep -q "changed during the run" "$work/err" || fail "swap, $method: $(cat "$work/err")"
        [ "$(cat "$work/run/L")" = $'theirs\r' ] || fail "swap, $method: the other version was lost"
        if hidden | grep -q .; then fail "swap, $method: a hidden file was left"; fi
      done
      ;;
    kill)
      # kill -9 while the new file has its hidden name, just before it
      # replaces the list: the list is as it was, one hidden copy is left,
      # and the next run in the folder removes it.
      for method in sort unix-to-dos; do
        setup "$method"
        before=$(snapshot "$method")
        (cd "$work/run" && exec strace -f -o /dev/null -e trace=rename,renameat2 \
          -e inject=rename,renameat2:delay_enter=2000000 "$cli" -q $(method_args "$method")) 2> "$work/err" &
        tracer=$!
        for _ in $(seq 1 1000); do
          hidden | grep -q . && break
          sleep 0.01
        done
        runner=$(ps -o pid= --ppid $tracer | tr -d ' ')
        [ -n "$runner" ] && kill -9 $runner
        wait $tracer
        [ "$(snapshot "$method")" = "$before" ] || fail "kill, $method: the list changed"
        [ "$(hidden | wc -l)" -eq 1 ] || fail "kill, $method: not one hidden copy"
        (cd "$work/run" && "$cli" -q $(method_args "$method")) || fail "kill, $method: the next run failed"
        if hidden | grep -q .; then fail "kill, $method: the copy is still there"; fi
      done
      ;;
    table)
      for method in $methods; do
        for point in $points; do
          check "$method" "$point" -c "enable name=$point"
          check "$method" "$point at random" -c "enable_random name=$point,probability=0.1"
        done
        for point in $reduce_points; do check "$method" "$point" -c "enable_random name=$point,probability=0.5"; done
      done
      ;;
  esac
done

[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "all cases held"
