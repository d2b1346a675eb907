#!/usr/bin/env bash
# The reference: every page renders without a warning, every name of the
# export table is in the NAME line of exactly one page, and `man 3tw NAME`
# finds that page in the tree that is installed.
#   check_man_pages.sh PAGES_DIR MAN_ROOT EXPORTS
set -uo pipefail
pages_dir=$1 man_root=$2 exports=$3
export MANPAGER=cat MANWIDTH=80 LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Rendered by groff and by man, with every warning on; a warning fails.
for page in "$pages_dir"/*.3tw "$pages_dir"/*.7; do
  warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
  [[ -z $warnings ]] || fail "groff warns on $(basename "$page"): $warnings"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man warns on $(basename "$page"): $warnings"
done

# The names each page answers for: its NAME line, before the dash.
declare -A page_of
for page in "$pages_dir"/*.3tw; do
  line=$(sed -n '/^\.SH NAME$/{n;p;q}' "$page")
  IFS=',' read -ra names <<<"${line%% \\-*}"
  for name in "${names[@]}"; do
    name=${name# }
    if [[ -n ${page_of[$name]:-} ]]; then
      fail "$name is named by ${page_of[$name]} and $(basename "$page")"
    fi
    page_of[$name]=$(basename "$page")
  done
done

# Every exported name: own entries with their aliases, data, forwarders.
# Withheld entries are not exported.
mapfile -t exported < <(sed -e 's/#.*//' "$exports" | grep -v '^\s*\[withheld\]' |
  sed -e 's/^\s*\[[a-z ]*\]\s*//' | tr -s ' \t' '\n' | grep -v '^$')
((${#exported[@]} > 100)) || fail "read only ${#exported[@]} names from $exports"
for name in "${exported[@]}"; do
  if [[ -z ${page_of[$name]:-} ]]; then
    fail "no page names $name"
    continue
  fi
  rendered=$(man --warnings -M "$man_root" 3tw "$name" 2>&1 >/dev/null)
  status=$?
  ((status == 0)) && [[ -z $rendered ]] || fail "man 3tw $name: status $status $rendered"
done
rendered=$(man --warnings -M "$man_root" 7 tarnwell 2>&1 >/dev/null) || fail "man 7 tarnwell: $rendered"

echo "${#exported[@]} exported names checked against ${#page_of[@]} page names"
((failures == 0)) || { echo "$failures failures"; exit 1; }
