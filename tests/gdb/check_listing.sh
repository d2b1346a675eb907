#!/usr/bin/env bash
# Runs the debugger view on a live process and on a core file of it, both
# built without debugging information, and checks what it lists; then on the
# core file read with the program as built, with its debugging information,
# where AT shows the application's own places.
#   check_listing.sh SUBJECT SCRIPT LIBTARNWELL LIBPLATFORM WORKDIR
set -euo pipefail
subject=$1 script=$2 library=$3 platform=$4 work=$5

rm -rf "$work" && mkdir -p "$work/lib"
# A Release build as users install it: no debugging information, symbol
# tables kept.
objcopy --strip-debug "$subject" "$work/subject"
soname() { objdump -p "$1" | awk '$1 == "SONAME" {print $2}'; }
objcopy --strip-debug "$library" "$work/lib/$(soname "$library")"
objcopy --strip-debug "$platform" "$work/lib/$(soname "$platform")"

LD_LIBRARY_PATH="$work/lib" "$work/subject" >"$work/subject.out" 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  grep -q ready "$work/subject.out" 2>/dev/null && break
  kill -0 $pid 2>/dev/null || { echo "subject ended early"; cat "$work/subject.out"; exit 1; }
  sleep 0.1
done
grep -q ready "$work/subject.out" || { echo "subject never got ready"; exit 1; }
grep -q "$work/lib/" /proc/$pid/maps || { echo "subject did not load the stripped libraries"; exit 1; }

view() {  # gdb arguments...
  gdb -batch -nx "$@" -ex "source $script" -ex "tarnwell threads" 2>&1
}

# Column of a row: ID LWP STATE WAITS-ON AT PRIO SUSP BLOCKED PENDING HOLDER
# ROLE.
check() {  # listing-file label
  local listing=$1 label=$2
  local live ended
  live=$(sed -n '/^live threads:/,/^ended threads:/p' "$listing")
  ended=$(sed -n '/^ended threads:/,$p' "$listing")
  fail() { echo "$label: $1"; cat "$listing"; exit 1; }
  local holder waiter
  holder=$(awk '$3 == "cond-wait" {print $1}' <<<"$live")
  [ -n "$holder" ] || fail "no thread in a condition wait"
  waiter=$(awk '$3 == "mutex-wait"' <<<"$live")
  [ -n "$waiter" ] || fail "no thread in a mutex wait"
  [ "$(awk '{print $10}' <<<"$waiter")" = "$holder" ] || fail "the mutex wait does not name its holder $holder"
  awk '$3 == "signal-wait" && $8 == "SIGUSR2" && $9 == "SIGUSR2" {found=1} END {exit !found}' <<<"$live" ||
    fail "no _pause with SIGUSR2 blocked and pending"
  awk '$3 == "suspended" && $7 == "yes" {found=1} END {exit !found}' <<<"$live" ||
    fail "no suspended thread"
  awk '$1 == "1" && $2 == "'$pid'" && $3 == "running" {found=1} END {exit !found}' <<<"$live" ||
    fail "thread 1 is not listed on the process's own kernel thread"
  awk '$3 == "suspended" && $5 ~ /^uthread_[a-z]+:[0-9]+$/ {found=1} END {exit !found}' <<<"$live" ||
    fail "the suspended thread does not say where it was suspended"
  awk '$3 == "dead" {found=1} END {exit !found}' <<<"$ended" || fail "no ended thread"
  # The library's own helpers, marked as such; the application's threads are
  # not.
  awk '$11 == "alarm-timer" && $1 ~ /^[0-9]+$/ {found=1} END {exit !found}' <<<"$live" ||
    fail "the alarm timer is not marked"
  awk '$3 == "helper" && $11 == "select-poller" {found=1} END {exit !found}' <<<"$live" ||
    fail "the select poller is not listed"
  [ "$(awk '$1 ~ /^[0-9]+$/ && $11 != "-"' <<<"$live" | wc -l)" = 2 ] || fail "threads other than the two helpers are marked"
  awk '$3 == "select-wait" {found=1} END {exit !found}' <<<"$live" || fail "no thread waits in select"
  # Every live thread runs on a kernel thread of the process.
  while read -r lwp; do
    [ -d "/proc/$pid/task/$lwp" ] || fail "LWP $lwp is no thread of the process"
  done < <(awk 'NR > 2 && $2 ~ /^[0-9]+$/ {print $2}' <<<"$live")
}

for attempt in $(seq 1 10); do
  view -p $pid >"$work/live.txt"
  if (check "$work/live.txt" live) >/dev/null 2>&1; then break; fi
  sleep 0.5
done
check "$work/live.txt" "live process"

gdb -batch -nx -p $pid -ex "gcore $work/core" >"$work/gcore.out" 2>&1 || { cat "$work/gcore.out"; exit 1; }
view "$work/subject" "$work/core" -ex "set solib-search-path $work/lib" >"$work/core.txt"
check "$work/core.txt" "core file"

# The application's places, where the program carries debugging
# information: its own waiting threads show a line of debugger_subject.c; a
# thread that never reached its start routine, and the helpers, the
# library's place.
view "$subject" "$work/core" -ex "set solib-search-path $work/lib" >"$work/core-debug.txt"
check "$work/core-debug.txt" "core file with debugging information"
for state in mutex-wait cond-wait signal-wait select-wait; do
  awk -v state="$state" '$3 == state && $5 ~ /^debugger_subject\.c:[0-9]+$/ {found=1} END {exit !found}' \
    "$work/core-debug.txt" || { echo "the $state thread does not show its place in the program"; cat "$work/core-debug.txt"; exit 1; }
done
awk '$3 == "suspended" && $5 ~ /^uthread_[a-z]+:[0-9]+$/ {found=1} END {exit !found}' "$work/core-debug.txt" ||
  { echo "the thread suspended before its start does not show the library's place"; cat "$work/core-debug.txt"; exit 1; }
echo "the debugger view lists every thread, live and from a core file"
