#!/usr/bin/env bash
# Shared set-up of ./zolmo and ./test.sh: install the missing Debian packages, then
# configure and build incrementally in build/. Arguments name the targets to build
# (everything when none is given). Progress goes to standard error, which keeps standard
# output for the program the wrapper runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tools/common.sh
source "$root/tools/common.sh"

build() {
  if [ ! -f "$root/build/build.ninja" ]; then
    echo "zolmo: configuring the build in build/" >&2
    cmake -S "$root" -B "$root/build" -G Ninja >&2
  fi
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  # A build with nothing to do stays silent, so that ./zolmo prints only the program's own
  # lines; otherwise one line says what is being built, then ninja's line for each step.
  cmake --build "$root/build" -j"$(nproc)" "${targets[@]}" 2>&1 | awk -v what="${*:-everything}" '
    /^\[0\/[0-9]+\] Re-checking globbed directories/ || /^ninja: no work to do/ { next }
    !announced { print "zolmo: building " what " in build/ (the first build takes several minutes)"; announced = 1 }
    { print; fflush() }' >&2
}

install_packages "${BASE_PACKAGES[@]}"
build "$@"
