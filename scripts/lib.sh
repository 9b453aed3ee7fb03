# Shared by the scripts: package installation and the Wine set-up. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Installs the Debian packages that are missing; does nothing when all are present.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# strace: the Linux suite checks the order of the system calls of a replacement under it.
NATIVE_PACKAGES=(cmake ninja-build g++ make googletest libgtest-dev desktop-file-utils liblnk-utils tzdata strace)
# The formatting check of scripts/test.
FORMAT_PACKAGES=(clang-format)
# pefile reads the built update.exe back for the Windows suite's resource and manifest test.
# pgrep (procps) finds the Wine desktop that setup_wine starts. openssl and osslsigncode sign the
# programs of the signed-installation runs with throwaway certificates.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine python3-pefile procps
    openssl osslsigncode)
# scripts/package: Release builds of both programs, and the archives (tar and gzip are always
# there; zip is not), dated by the commit (git).
PACKAGE_PACKAGES=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix zip git)
# scripts/package when it is given a key: Authenticode signatures.
SIGN_PACKAGES=(osslsigncode)
# The test command's package check: unzip opens the ZIP as the users' tools would;
# diffoscope-minimal shows where two builds differ; openssl makes a throwaway key, with which
# osslsigncode signs and verifies.
PACKAGE_TEST_PACKAGES=(unzip diffoscope-minimal openssl osslsigncode)
# scripts/bench: Google Benchmark, jq for its JSON, pgrep and rm as the references; openssl and
# osslsigncode sign the program whose verification is timed.
BENCH_PACKAGES=(libbenchmark-dev jq procps coreutils openssl osslsigncode)
# clang with its sanitizer and libFuzzer runtimes, and llvm-symbolizer for readable reports.
SANITIZER_PACKAGES=(clang libclang-rt-dev llvm)

wine_loader() {
    local w
    for w in /usr/lib/wine/wine64 /usr/lib64/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
        [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
    done
    return 1
}

wineserver_bin() {
    local w
    for w in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver 2>/dev/null)"; do
        [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
    done
    return 1
}

# A fresh Wine prefix at PREFIX (build/wineprefix when none is given), exported with the settings
# that every Windows program of ours runs under, and a server that stays up so that every later
# start is quick. Scripts that may run beside each other give prefixes of their own.
setup_wine() {
    export WINEPREFIX="${1:-$ROOT/build/wineprefix}"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$(wine_loader)" wineboot --init >/dev/null 2>&1 || true
    # Windows need a display driver. Wine's null driver gives them one that shows nothing, so
    # that programs can have their hidden windows and receive messages there without an X
    # server; set before the server ends, so that every later program starts with it.
    "$(wine_loader)" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        >/dev/null 2>&1 || true
    "$(wineserver_bin)" -w >/dev/null 2>&1 || true
    "$(wineserver_bin)" -p >/dev/null 2>&1 || true
    # The first program starts Wine's background services, which keep the output they inherit
    # open: start them here, on /dev/null, rather than under CTest's output pipe.
    "$(wine_loader)" cmd.exe /c exit >/dev/null 2>&1 </dev/null || true
    # So with the desktop: the first program that makes a window starts explorer.exe /desktop,
    # which takes that program's standard error and keeps it until the desktop closes, a while
    # after the last program with windows has ended. Started by a test, it holds the test's
    # output pipe for as long as other tests make windows, and the test, long passed, runs into
    # its time-out. A program with a window of its own (notepad, which no one sees under the
    # null driver) starts it here on /dev/null and keeps it up until stop_wine.
    "$(wine_loader)" notepad.exe >/dev/null 2>&1 </dev/null &
    local waited
    for waited in $(seq 120); do
        wine_desktop_running && break
        sleep 0.5
    done
}

# Whether the desktop of this WINEPREFIX runs (its explorer.exe /desktop).
wine_desktop_running() {
    local pid
    for pid in $(pgrep -f 'explorer\.exe /desktop'); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
    done
    return 1
}

stop_wine() {
    [ -n "${WINEPREFIX:-}" ] && "$(wineserver_bin)" -k >/dev/null 2>&1 || true
}

# Configures and builds the Linux programs in DIR: build_linux DIR [cmake options] [-- targets].
# RelWithDebInfo unless the options name another build type; every target unless some are given.
build_linux() {
    local dir=$1
    shift
    configure_and_build "$dir" "$@"
}

# The same for the Windows programs, cross-compiled with mingw-w64: build_windows DIR [options]
# [-- targets].
build_windows() {
    local dir=$1
    shift
    configure_and_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" "$@"
}

configure_and_build() {
    local dir=$1
    shift
    local options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake -S "$ROOT" -B "$dir" -G Ninja "${options[@]}" >/dev/null &&
        cmake --build "$dir" -j "$JOBS" "${targets[@]}"
}

# The C and C++ sources that the project formats with its .clang-format.
formatted_sources() {
    git -C "$ROOT" ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' \
        'bench/*.cpp' 'bench/*.h' 'bench/*.c' 'fuzz/*.cpp' 'fuzz/*.h'
}
