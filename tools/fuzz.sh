#!/usr/bin/env bash
# Builds the fuzz targets (model parser, data parser, whole compile) with libFuzzer in the
# sanitizer build (build-sanitize/), and runs each for a bounded time from a corpus seeded
# by the examples, the test models and every input kept in fuzz/regressions/. The seed is
# fixed, so a run goes over the same inputs each time on the same machine.
#
#   tools/fuzz.sh [SECONDS_PER_TARGET]      (default 120)
#
# An input that crashes, hangs (10 s), or needs more than 2 GB ends the run; it is written
# to build-sanitize/findings/. Keep it in fuzz/regressions/<target>/ under a name that says
# what it does, and mend the fault: fuzz_regressions_test then runs it in every build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-120}
# shellcheck source=tools/common.sh
source "$root/tools/common.sh"
build_sanitized fuzz_model_parser fuzz_data_parser fuzz_compile
build="$root/build-sanitize"

# Seeds: model texts, data texts, and models joined to their data for the whole compile.
corpus="$build/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"/{model_parser,data_parser,compile} "$build/findings"
models=$(find "$root/examples" "$root/tests" -name '*.mod')
for model in $models; do
  name=$(echo "${model#"$root"/}" | tr '/' '_')
  cp "$model" "$corpus/model_parser/$name"
  data="${model%.mod}.dat"
  if [ -f "$data" ]; then
    { cat "$model"; printf '\n%%%%data%%%%\n'; cat "$data"; } > "$corpus/compile/$name"
  else
    cp "$model" "$corpus/compile/$name"
  fi
done
for data in $(find "$root/examples" "$root/tests" -name '*.dat'); do
  cp "$data" "$corpus/data_parser/$(echo "${data#"$root"/}" | tr '/' '_')"
done
for target in model_parser data_parser compile; do
  cp "$root/fuzz/regressions/$target"/* "$corpus/$target/"
done

sanitized_environment
for target in model_parser data_parser compile; do
  echo "zolmo: fuzzing the $target target for $seconds seconds" >&2
  if ! "$build/fuzz_$target" -seed=1 -max_total_time="$seconds" -timeout=10 -max_len=8192 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -dict="$root/fuzz/zolmo.dict" -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" "$corpus/$target" >"$build/findings/$target.log" 2>&1; then
    tail -n 60 "$build/findings/$target.log" >&2
    echo "zolmo: the $target fuzzer found a failing input in build-sanitize/findings/ (see above)" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^Done" "$build/findings/$target.log" >&2 || true
done
