#!/usr/bin/env bash
# Fuzzes every parser of phone bytes for longer than the tests do: builds the libFuzzer
# targets with clang (AddressSanitizer and UBSan) in build-clang/ and runs each one for
# SECONDS (default 300; the long run is 600), new inputs kept in build-clang/fuzz-work/TARGET.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# The targets are every fuzz target the build registers with ctest (label "fuzz"), each with
# the seed folder of its replay test, so a new target is never left out. FUZZ_JOBS (default
# 1) targets run side by side. Prints each target's final statistics; exits non-zero when one
# found a fault (the input is then in build-clang/, named crash-*, leak-*, oom-* or timeout-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
CC=clang-16 CXX=clang++-16 cmake -S . -B build-clang -G Ninja -Wno-dev -DVEXMIRA_SANITIZE=ON \
  -DVEXMIRA_LIBFUZZER=ON -DVEXMIRA_GUI=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
# "TARGET SEEDS" for each libFuzzer replay test ctest knows: its command is TARGET -runs=0
# SEEDS (read from the generated test files, which exist before the targets are built).
mapfile -t known < <(find build-clang -name CTestTestfile.cmake -exec cat {} + | python3 -c '
import os, re, sys
for m in re.finditer(r"add_test\(\[=\[(\S+)_replay\]=\] \"([^\"]+)\" \"-runs=0\" \"([^\"]+)\"\)", sys.stdin.read()):
    print(os.path.basename(m.group(2)), m.group(3))')
declare -A seeds
for line in "${known[@]}"; do seeds[${line%% *}]=${line#* }; done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${!seeds[@]}")
for target in "${targets[@]}"; do
  [ -n "${seeds[$target]:-}" ] || { echo "no fuzz target $target (known: ${!seeds[*]})" >&2; exit 2; }
done
cmake --build build-clang -j "${BUILD_JOBS:-$(nproc)}" -t "${targets[@]}" >/dev/null
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
logs=build-clang/fuzz-logs
mkdir -p "$logs"
fuzz_one() {
  local target=$1 work=build-clang/fuzz-work/$1
  mkdir -p "$work"
  build-clang/tests/"$target" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -artifact_prefix=build-clang/ "$work" "${seeds[$target]}" >"$logs/$target.log" 2>&1
  echo $? >"$logs/$target.status"
}
for target in "${targets[@]}"; do
  rm -f "$logs/$target.status"
  while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_JOBS:-1}" ]; do wait -n || true; done
  (set +e; fuzz_one "$target") &
done
wait
status=0
for target in "${targets[@]}"; do
  result=ok
  [ "$(cat "$logs/$target.status" 2>/dev/null)" = 0 ] || { result=FAILED; status=1; }
  echo "== $target ($seconds s): $result"
  grep -E '^(stat::|==[0-9]+==|SUMMARY|Done)' "$logs/$target.log" || true
done
exit $status
