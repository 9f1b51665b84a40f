#!/usr/bin/env bash
# Prints a few measures of the source tree, to compare a tree before and after a clean-up:
#   - repeated code: `duplicates` over src/ and tools/ (pairs of places sharing 6+ lines);
#   - the longest functions in src/: universal-ctags' start and end line of every function
#     definition (kind f; lambdas are counted in the function they stand in), end - start + 1;
#   - the lifetime idioms in src/: how often each is written (grep -o counts over *.h/*.cpp);
#   - the lines of tests/ that read log text (a LogCapture's lines, a program's console,
#     a message handler's capture), each file with its count.
#   scripts/code-measures.sh [TREE] [--longest N]
# TREE is a checkout (default: this one). Needs ctags (universal-ctags); `duplicates` where the
# machine has it (a line says so when not).
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
longest=15
while [ $# -gt 0 ]; do
  case "$1" in
    --longest) longest=$2; shift 2 ;;
    *) tree=$(cd "$1" && pwd); shift ;;
  esac
done
cd "$tree"

echo "== repeated code (duplicates --repo DIR --most 200)"
for dir in src tools; do
  if command -v duplicates >/dev/null; then
    printf '%s: ' "$dir"
    duplicates --repo "$dir" --most 200 --seconds 120 | sed -n 1p
  else
    echo "$dir: duplicates is not installed here"
  fi
done

echo
echo "== the $longest longest functions in src/ (lines, from ctags' start and end lines)"
ctags -R --languages=C++ --c++-kinds=f --fields=+ne --extras=-F -o - src \
  | awk -F'\t' '$1 !~ /^__anon/ {
      line = ""; end = ""; scope = "";
      for (i = 4; i <= NF; i++) {
        if ($i ~ /^line:/) line = substr($i, 6);
        else if ($i ~ /^end:/) end = substr($i, 5);
        else if ($i ~ /^(class|struct|namespace):/) { scope = $i; sub(/^[a-z]+:/, "", scope); sub(/^vexmira::/, "", scope) }
      }
      if (line != "" && end != "") printf "%d\t%s:%s\t%s%s\n", end - line + 1, $2, line, (scope != "" ? scope "::" : ""), $1
    }' \
  | sort -t$'\t' -k1,1nr -k2,2 | awk -F'\t' -v n="$longest" 'NR <= n { printf "%5d  %-45s %s\n", $1, $2, $3 }'

echo
echo "== lifetime idioms in src/ (occurrences of each pattern, grep -Eo over *.h and *.cpp)"
count() {
  grep -rEo --include='*.h' --include='*.cpp' "$1" src | wc -l
}
printf '%5d  %s\n' "$(count 'async::detach\b')" 'async::detach'
printf '%5d  %s\n' "$(count 'shared_ptr<bool>')" 'shared_ptr<bool>'
printf '%5d  %s\n' "$(count '\b_alive\b')" '_alive'
printf '%5d  %s\n' "$(count '\b_disposed\b')" '_disposed'
printf '%5d  %s\n' "$(count 'QPointer<[A-Za-z_:]+> self\b')" 'QPointer<...> self'
printf '%5d  %s\n' "$(count '(->|\.)alive\b')" 'State::alive (s->alive, state.alive)'
printf '%5d  %s\n' "$(count 'shared_ptr<Run>')" 'shared_ptr<Run>'

echo
echo "== lines of tests/ that read log text (grep -E over *.h and *.cpp, LogCapture itself left out)"
log_text='\blog(->|\.)(has|contains|lines)\(|console\(\)\.(contains|count|indexOf)\(|globalMatch\([a-z]+(->|\.)console\(\)\)|consoleLines\(\)\.contains|linesStartingWith\(|waitForLog\(|logged\.(first|isEmpty|size)\('
grep -rEc --include='*.h' --include='*.cpp' "$log_text" tests | grep -v ':0$' | grep -v '^tests/support/log_capture.h:' \
  | awk -F: '{ total += $2; printf "%5d  %s\n", $2, $1 } END { printf "%5d  in all\n", total }'
