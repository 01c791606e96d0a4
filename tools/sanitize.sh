#!/usr/bin/env bash
# The whole test suite once more, in the sanitizer build (build-sanitize/): any memory
# fault, leak or undefined behaviour fails its test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/common.sh
source "$root/tools/common.sh"
build_sanitized
sanitized_environment
cd "$root/build-sanitize"
ctest --output-on-failure -j"$(nproc)"
