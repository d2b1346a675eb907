#!/usr/bin/env bash
# Runs the valgrind subject under one tool with the shipped suppressions.
#   run_under_valgrind.sh VALGRIND SUPPRESSIONS TOOL SUBJECT WORK_DIR [race]
# Without "race" it passes when the program says "ok" and the tool reports
# nothing; with "race" when the tool reports the program's own race.
set -uo pipefail
valgrind=$1 suppressions=$2 tool=$3 subject=$4 work=$5 mode=${6:-}
rm -rf "$work" && mkdir -p "$work"
timeout -s KILL 100 "$valgrind" -q --tool="$tool" --suppressions="$suppressions" --error-exitcode=9 \
  "$subject" "$work/lockfile" $mode >"$work/out.txt" 2>"$work/report.txt"
status=$?
if [ "$mode" = race ]; then
  [ $status = 9 ] && grep -q "valgrind_subject.c" "$work/report.txt" && exit 0
  echo "$tool did not report the program's own race (status $status):"
  cat "$work/report.txt"
  exit 1
fi
if [ $status = 0 ] && [ "$(cat "$work/out.txt")" = ok ] && [ ! -s "$work/report.txt" ]; then
  echo "$tool: no report"
  exit 0
fi
echo "$tool: status $status, the program printed:"
cat "$work/out.txt"
echo "and the tool reported:"
cat "$work/report.txt"
exit 1
