#!/usr/bin/env bash
# Oxel: install what is missing, build, then start the program (./oxel.sh)
# or run every test (./oxel.sh test), or build the .deb (./oxel.sh package),
# or run the benchmarks that print ratios (./oxel.sh bench).
# Extra words after "run" go to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libqt6svg6 libgl1-mesa-dev liblua5.2-dev
  libcjson-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  ccache lrzsz tftp-hpa tftpd-hpa atftp busybox-static curl tmux xvfb iproute2 bsdutils ftp python3
  python3-websockets chromium x11-utils libxtst6 strace ser2net
  simavr libsimavr-dev libelf-dev arduino-core-avr avrdude
  dpkg-dev file desktop-file-utils appstream lintian libxml2-utils)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "oxel.sh: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Paths relative to the checkout, so every clone and work tree of the
# project shares the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1

# build DIR [cmake options...]; with TARGETS set (words), only those targets.
build() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@"
  fi
  local targets=()
  [ -n "${TARGETS:-}" ] && targets=(--target ${TARGETS})
  cmake --build "$dir" -j2 "${targets[@]}"
}

fill_home() {
  export OXEL_HOME="${OXEL_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/oxel}"
  if [ ! -e "$OXEL_HOME/defcfg.ct" ]; then
    mkdir -p "$OXEL_HOME"
    cp -rn home/. "$OXEL_HOME/"
    echo "oxel.sh: program home is $OXEL_HOME"
  fi
}

# The .deb in build-pkg/package: a Release build of only what goes into it,
# CPack, then the package tests (docs/packaging.md).
package() {
  local maintainer="${OXEL_PACKAGE_MAINTAINER:-Oxel maintainers <oxel-maintainers@example.org>}"
  if [ -f build-pkg/CMakeCache.txt ] &&
     ! grep -qxF "OXEL_PACKAGE_MAINTAINER:STRING=$maintainer" build-pkg/CMakeCache.txt; then
    cmake -S . -B build-pkg -DOXEL_PACKAGE_MAINTAINER="$maintainer" >/dev/null || return 1
  fi
  # Debian's optimisation and hardening flags.
  TARGETS="oxel-cli oxel packagefiles" build build-pkg -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" \
    -DOXEL_TESTS=OFF -DOXEL_GUI=ON -DOXEL_PACKAGE_MAINTAINER="$maintainer" || return 1
  rm -f build-pkg/package/*.deb
  (cd build-pkg && cpack -G DEB >/dev/null) || return 1
  tests/package/run.sh build-pkg/package/*.deb
}

cmd="${1:-run}"
[ $# -gt 0 ] && shift
case "$cmd" in
  test)
    install_missing
    status=0
    tools/check_layers.sh || status=1
    build build
    build build-asan -DOXEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    build build-tsan -DOXEL_TSAN=ON
    (cd build && ctest --output-on-failure -j2 --timeout 300) || status=1
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j2 --timeout 300) || status=1
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$here/tools/tsan.supp" \
       ctest --output-on-failure -j2 --timeout 300) || status=1
    package || status=1
    exit $status
    ;;
  fuzz)
    # ./oxel.sh fuzz [SECONDS [TARGET...]]: each target (default all) for
    # SECONDS (default 60) with its dictionary and tight memory and time
    # limits; stops at the first fault and names its reproducer.
    seconds="${1:-60}"
    [ $# -gt 0 ] && shift
    PACKAGES+=(clang libclang-rt-14-dev)
    install_missing
    CC=clang CXX=clang++ build build-fuzz -DOXEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # ASan's default 256 MB quarantine alone would reach the memory limit.
    export ASAN_OPTIONS="quarantine_size_mb=16:malloc_context_size=10${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    targets=("$@")
    [ ${#targets[@]} -eq 0 ] && for src in tests/fuzz/*_fuzz.cpp; do
      n=$(basename "$src" .cpp); targets+=("${n%_fuzz}")
    done
    for corpus in "${targets[@]}"; do
      name="${corpus}_fuzz"
      work="build-fuzz/corpus/$corpus"; found="tests/fuzz/regressions/$corpus"
      mkdir -p "$work" "$found"
      cp -n tests/fuzz/corpus/"$corpus"/* "$work"/ 2>/dev/null || true
      dict=(); [ -f "tests/fuzz/dict/$corpus.dict" ] && dict=(-dict="tests/fuzz/dict/$corpus.dict")
      echo "oxel.sh: fuzzing $corpus for ${seconds}s"
      if ! "build-fuzz/tests/$name" -max_total_time="$seconds" -rss_limit_mb=256 -malloc_limit_mb=64 \
           -timeout=2 "${dict[@]}" -artifact_prefix="$found/" "$work" 2> "build-fuzz/$corpus.log"; then
        tail -n 30 "build-fuzz/$corpus.log"
        echo "oxel.sh: $corpus failed; the reproducer is in $found/"
        exit 1
      fi
      grep -E "^#[0-9]+.*DONE|stat::" "build-fuzz/$corpus.log" | tail -n 2
    done
    ;;
  bench)
    # Each row prints its ratio; the machine's load is printed with them,
    # since the figures mean little on a busy machine.
    install_missing
    TARGETS="oxel-cli bench_telnetd_bench" build build
    uptime
    bench/web_load.sh build/oxel-cli
    build/bench/bench_telnetd_bench --benchmark_filter=BM_TelnetdFanOut
    uptime
    ;;
  package)
    install_missing
    package
    ;;
  build)
    install_missing
    build build
    ;;
  run|*)
    [ "$cmd" != run ] && set -- "$cmd" "$@"
    install_missing
    # Starting needs only the two programs; the tests and benchmarks wait for "test".
    TARGETS="oxel-cli $(grep -q 'OXEL_GUI:BOOL=OFF' build/CMakeCache.txt 2>/dev/null || echo oxel)" build build
    fill_home
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/oxel ]; then
      [ $# -eq 0 ] && set -- demo.ct
      exec build/oxel "$@"
    fi
    [ $# -eq 0 ] && set -- demo.ct
    exec build/oxel-cli "$@"
    ;;
esac
