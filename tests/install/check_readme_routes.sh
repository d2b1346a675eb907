#!/usr/bin/env bash
# Runs the README's instructions for applications literally, each in a
# fresh shell with nothing of this one's environment but PATH: the install
# into ~/.local, then the plain cc line, the pkg-config route and the CMake
# route, each building the README's app.c and running it; then the man line
# and the uninstall, which must leave no file behind.
#   check_readme_routes.sh README BUILD_DIR WORK_DIR
set -euo pipefail
readme=$1 build=$2 work=$3

rm -rf "$work" && mkdir -p "$work/home" "$work/checkout" "$work/app"
# The install line runs from the top of a checkout whose build folder is
# `build`, as the README assumes.
ln -s "$build" "$work/checkout/build"

# The fenced block right after the line `<!-- readme: NAME -->`.
block() {
  awk -v name="$1" '
    $0 == "<!-- readme: " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$readme"
}

fresh_shell() {  # folder, script
  (cd "$1" && env -i HOME="$work/home" PATH="$PATH" bash -euo pipefail -c "$2")
}

for name in install app.c CMakeLists.txt cc pkg-config cmake man uninstall; do
  [ -n "$(block "$name")" ] || { echo "the README has no block marked $name"; exit 1; }
done
block app.c >"$work/app/app.c"
block CMakeLists.txt >"$work/app/CMakeLists.txt"

fresh_shell "$work/checkout" "$(block install)" >"$work/install.log" 2>&1 ||
  { echo "the install line failed:"; cat "$work/install.log"; exit 1; }

for route in cc pkg-config cmake; do
  rm -rf "$work/app/build" "$work/app/app"
  if ! fresh_shell "$work/app" "$(block "$route")" >"$work/$route.log" 2>&1; then
    echo "the $route route failed:"
    block "$route"
    cat "$work/$route.log"
    exit 1
  fi
  grep -q "^hello from thread 0x" "$work/$route.log" ||
    { echo "the $route route's program did not greet:"; cat "$work/$route.log"; exit 1; }
done
fresh_shell "$work/app" "MANPAGER=cat; export MANPAGER; $(block man)" >"$work/man.log" 2>&1 ||
  { echo "the man line failed:"; cat "$work/man.log"; exit 1; }
grep -q "^PTHREAD_CREATE(3tw)" "$work/man.log" ||
  { echo "the man line showed no TARNWELL page:"; head "$work/man.log"; exit 1; }

fresh_shell "$work/checkout" "$(block uninstall)" >"$work/uninstall.log" 2>&1 ||
  { echo "the uninstall line failed:"; cat "$work/uninstall.log"; exit 1; }
left=$(find "$work/home/.local" -type f -o -type l)
[ -z "$left" ] || { echo "the uninstall left files behind:"; echo "$left"; exit 1; }
echo "every route of the README works as printed"
