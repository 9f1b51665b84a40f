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
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_packet_header fuzz_stream_mux fuzz_shell_v2 fuzz_sync_response fuzz_reverse_reply
           fuzz_banner fuzz_mirror_stream fuzz_mirror_config)
fi
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
CC=clang-16 CXX=clang++-16 cmake -S . -B build-clang -G Ninja -Wno-dev -DVEXMIRA_SANITIZE=ON \
  -DVEXMIRA_LIBFUZZER=ON -DVEXMIRA_GUI=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-clang -j "${BUILD_JOBS:-$(nproc)}" -t "${targets[@]}" >/dev/null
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
