# Shared by the set-up scripts (sourced, not run): Debian packages, and the sanitizer build
# that tools/sanitize.sh tests and tools/fuzz.sh fuzzes.

# The packages every build needs.
BASE_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev tcl8.6-dev tk8.6-dev libcurl4-openssl-dev zlib1g-dev
  python3 python3-numpy python3-scipy xvfb xauth xdotool x11-apps netpbm)
# The MCP client tests run on Node and npm; a machine that already has them keeps its own.
command -v node >/dev/null 2>&1 || BASE_PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || BASE_PACKAGES+=(npm)
# What the sanitizer build adds: clang, and its runtimes with libFuzzer.
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)

missing_packages() {
  local p
  for p in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
      echo "$p"
    fi
  done
}

# Installs the packages of the list that are missing, or, as another user than root,
# prints the apt-get line to run.
install_packages() {
  local missing
  missing=$(missing_packages "$@" | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y $missing" >&2
    return 1
  fi
  echo "zolmo: installing Debian packages: $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >&2
}

# Builds `targets` (everything when none) in build-sanitize/: clang with AddressSanitizer,
# UndefinedBehaviorSanitizer (any finding stops the program) and the coverage hooks that
# libFuzzer reads, at -O1 with line tables, which builds in half the time of an optimised
# build with full debug information.
build_sanitized() {
  local root build flags
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build="$root/build-sanitize"
  install_packages "${BASE_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
  flags="-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DZOLMO_BENCH=OFF \
      -DZOLMO_FUZZERS=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
      -DCMAKE_SHARED_LINKER_FLAGS="$flags" >&2
  fi
  echo "zolmo: building ${*:-everything} with sanitizers in build-sanitize/" >&2
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$build" -j"$(nproc)" "${targets[@]}" >&2
}

# How sanitized programs run: every finding ends the program with its report (leaks of the
# system libraries in tools/lsan_suppressions.txt aside). Frames are
# several times larger under AddressSanitizer, so the stack gets room for the deepest
# nesting the parsers accept (under 1 MB in the ordinary build, 8 to 16 MB here).
sanitized_environment() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS="suppressions=$root/tools/lsan_suppressions.txt:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The ordinary build already judges every random model against enumeration; here they only
  # need to take the generators' paths under the sanitizers, which fifty seeds do.
  export ZOLMO_RANDOM_MODELS=${ZOLMO_RANDOM_MODELS:-50}
  ulimit -s 65536
}
