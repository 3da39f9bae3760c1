#!/usr/bin/env bash
# The layer check against a small tree of four layers (fixture/): the tree as it is passes; each
# case below changes one thing in a copy of it, and the check must pass or fail as the case says
# and print the line it names.
#
#   check_layers_test.sh CHECK FIXTURE
set -uo pipefail
check=$1
fixture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs the check on a fresh copy of the fixture after "$@" changed it; expects the exit status
# and, when a text is given, a line of output that contains it.
expect() {
  local name=$1 status=$2 text=$3
  shift 3
  rm -rf "$work/tree"
  cp -r "$fixture" "$work/tree"
  (cd "$work/tree" && "$@")
  local out rc=0
  out=$("$check" "$work/tree" 2>&1) || rc=$?
  if [[ $rc -ne $status ]] || { [[ -n $text ]] && ! grep -Fq -- "$text" <<<"$out"; }; then
    echo "FAILED: $name: exit $rc (expected $status), output:"
    echo "$out"
    [[ -n $text ]] && echo "expected a line containing: $text"
    failures=$((failures + 1))
  elif [[ $status -eq 0 && -n $out ]]; then
    echo "FAILED: $name: passed but printed: $out"
    failures=$((failures + 1))
  fi
}

append() {
  mkdir -p "$(dirname "$1")" && printf '%s\n' "$2" >>"$1"
}

# Appends the line to the file (made when missing); "@" in the expected text is its line number.
plant() {
  local name=$1 status=$2 file=$3 line=$4 text=$5
  local at=1
  [[ -f $fixture/$file ]] && at=$(($(wc -l <"$fixture/$file") + 1))
  expect "$name" "$status" "${text//@/$at}" append "$file" "$line"
}

expect "the fixture as it is" 0 "" true

# name | exit | file | planted line | expected line
while IFS='|' read -r name status file line text; do
  [[ -z $name || $name == \#* ]] && continue
  plant "$name" "$status" "$file" "$line" "$text"
done <<'EOF'
upward|1|src/base/text.h|#include "shell/window.h"|src/base/text.h:@: base includes "shell/window.h" of shell; HACKING.md lets base include nothing of src/
upward, spaced directive|1|src/base/text.h|  #  include "lib/app.h"|src/base/text.h:@: base includes "lib/app.h" of lib
sideways|1|src/shell/gtk/gtk_window.cpp|#include "shell/headless/headless_window.h"|src/shell/gtk/gtk_window.cpp:@: gtk includes "shell/headless/headless_window.h" of headless; HACKING.md lets gtk include shell, base
below but not in the row|1|src/lib/app.cpp|#include "shell/gtk/gtk_window.h"|src/lib/app.cpp:@: lib includes "shell/gtk/gtk_window.h" of gtk; HACKING.md lets lib include shell, base
upward by a relative path|1|src/shell/window.cpp|#include "../lib/app.h"|src/shell/window.cpp:@: shell includes "../lib/app.h" of lib
upward in angle brackets|1|src/shell/window.h|#include <lib/app.h>|src/shell/window.h:@: shell includes "lib/app.h" of lib
upward to a generated header|1|src/shell/window.cpp|#include "lib/settings.h"|src/shell/window.cpp:@: shell includes "lib/settings.h" of lib
out of src/|1|src/lib/app.cpp|#include "../../tests/helper.h"|src/lib/app.cpp:@: includes "../../tests/helper.h", which is outside src/
a source in no layer|1|src/tools/tool.cpp|#include "base/text.h"|src/tools/tool.cpp: a source in no folder of the layer table
a relative path that stays in the row|0|src/shell/headless/headless_window.h|#include "../../base/text.h"|
a generated header of a layer in the row|0|src/lib/app.cpp|#include "shell/settings.h"|
a system header named like no layer|0|src/base/text.h|#include <gtk/gtk.h>|
EOF

# name | exit | file | sed script | expected line
while IFS='|' read -r name status file script text; do
  [[ -z $name || $name == \#* ]] && continue
  expect "$name" "$status" "$text" sed -i -e "$script" "$file"
done <<'EOF'
a row that no longer names what is included|1|HACKING.md|/src\/shell\/gtk/s/, `base`//|src/shell/gtk/gtk_window.cpp:3: gtk includes "base/text.h" of base; HACKING.md lets gtk include shell
a library linked that the row does not name|1|src/shell/CMakeLists.txt|s/DEPS velto_base/DEPS velto_base velto_lib/|src/shell/CMakeLists.txt: shell links velto_lib (lib); HACKING.md lets shell include base
a link on a line of its own|1|src/shell/headless/CMakeLists.txt|s/velto_shell)/velto_shell\n  velto_shell_gtk)/|src/shell/headless/CMakeLists.txt: headless links velto_shell_gtk (gtk)
a row that names a layer not linked|1|HACKING.md|s/`shell`, `base` (never/`shell`, `headless`, `base` (never/|HACKING.md:10: lib may include headless, but the CMakeLists.txt of lib does not link it
a row that names no layer|1|HACKING.md|s/`shell`, `base` (never/`shel`, `base` (never/|HACKING.md:10: lib may include `shel`, which is no layer of the table
two rows for one layer|1|HACKING.md|/src\/lib\//p|HACKING.md:11: the layer lib has two rows
no layer table|1|HACKING.md|s/may include/uses/|HACKING.md: no layer table
a link in a comment|0|src/shell/CMakeLists.txt|s/^velto_library/# velto_lib once\nvelto_library/|
EOF

if [[ $failures -gt 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
