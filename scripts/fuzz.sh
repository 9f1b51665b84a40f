#!/usr/bin/env bash
# Fuzzes every parser of phone bytes for longer than the tests do: builds the libFuzzer
# targets with clang (AddressSanitizer and UBSan) in build-clang/ and runs each one for
# SECONDS (default 300), new inputs kept in build-clang/fuzz-work/TARGET.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Prints each target's final statistics; exits non-zero when one found a fault (the input is
# then in build-clang/, named crash-*, leak-* or timeout-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
CC=clang-16 CXX=clang++-16 BUILD_DIR=build-clang scripts/build.sh -DVEXMIRA_SANITIZE=ON \
  -DVEXMIRA_LIBFUZZER=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd build-clang/tests && ls fuzz_* | sort)
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/${target#fuzz_}
  case $target in fuzz_mirror_*) seeds=tests/mirror/fuzz_corpus/${target#fuzz_mirror_} ;; esac
  work=build-clang/fuzz-work/$target
  mkdir -p "$work"
  echo "== $target ($seconds s)"
  build-clang/tests/"$target" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
    -artifact_prefix=build-clang/ "$work" "$seeds" 2>&1 | grep -E '^(stat::|==|SUMMARY|Done)' || status=1
done
exit $status
