# Debian packages the project needs, kept in one place; sourced by the other scripts.
# shellcheck shell=bash

# Building and serving natively.
SERVE_PACKAGES=(build-essential cmake ninja-build g++ libasio-dev media-types)

# Everything the whole test suite needs: the native builds with GoogleTest, the
# Windows cross build run under Wine, the end-to-end and benchmark tools (lighttpd
# and h2o are the benchmark's peers beside nginx; strace and valgrind count their
# system calls and instructions; perf profiles where the CPU has counters).
TEST_PACKAGES=(
  build-essential cmake ninja-build g++ libasio-dev googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  media-types python3 curl wget aria2 nginx-light wrk clang libclang-rt-14-dev unicode-data zip
  util-linux iproute2 chromium ffmpeg
  lighttpd h2o strace linux-perf valgrind
)

# The Windows download.
PACKAGE_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build libasio-dev zip)

# Installs the named packages that are not installed yet (apt-get update only
# when something is missing). Runs as root, or through sudo when there is one.
install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Node.js and npm for the browser tests (playwright-core). Machines that
# already have a Node.js with npm keep it: Debian's npm would conflict with it.
install_node() {
  command -v npm >/dev/null 2>&1 && command -v node >/dev/null 2>&1 && return 0
  install_missing nodejs npm
}

# Build parallelism: every core, unless SITEBOX_JOBS says otherwise.
build_jobs() { echo "${SITEBOX_JOBS:-$(nproc)}"; }
