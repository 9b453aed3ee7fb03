#!/usr/bin/env bash
# Checks what scripts/package left in dist/ as a user would get it: SHA256SUMS matches the two
# archives and BUILDINFO; the archives are named with the project's version and hold the program
# and the README and nothing else; the Windows program's resources read back right; and each program, copied into a
# fresh copy of the sample installation (examples/installation), does a whole run there: exit 0,
# the manifest's three versions recorded in TavloManager.ini, update emptied. The Windows one runs
# under Wine: in the prefix of WINEPREFIX when it is set, else in a fresh one (build/wineprefix).
#
# Usage: tests/package/check_packages.sh [dist folder]. Ends with one summary line,
# "package check: ...", and exits non-zero when anything fails.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DIST=$(cd "${1:-$ROOT/dist}" && pwd) || exit 1

source "$(dirname "${BASH_SOURCE[0]}")/report.sh"

version=$(sed -n 's/^project(update VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
[ -n "$version" ] || { echo "package check: no version in CMakeLists.txt"; exit 1; }
windows_name=update-$version-windows-x86_64
linux_name=update-$version-linux-x86_64

work=$(mktemp -d) || exit 1
own_wine=""
cleanup() {
    [ -n "$own_wine" ] && stop_wine
    rm -rf "$work"
}
trap cleanup EXIT

# The checksums, and that they cover exactly the two archives and BUILDINFO.
listed=$(cd "$DIST" && awk '{ print $2 }' SHA256SUMS | sed 's/^\*//' | sort | tr '\n' ' ')
[ "$listed" = "BUILDINFO $linux_name.tar.gz $windows_name.zip " ] ||
    fail "SHA256SUMS lists \"$listed\", not BUILDINFO, $linux_name.tar.gz and $windows_name.zip"
(cd "$DIST" && sha256sum --check --strict --quiet SHA256SUMS) || fail "SHA256SUMS does not match"

# Unpacked with the tools that users have: unzip for the ZIP, tar for the tar.gz.
unzip -q "$DIST/$windows_name.zip" -d "$work/windows" || fail "unzip cannot open $windows_name.zip"
mkdir -p "$work/linux"
tar -xzf "$DIST/$linux_name.tar.gz" -C "$work/linux" || fail "tar cannot open $linux_name.tar.gz"
contents() { (cd "$1" && find . -mindepth 1 | sort | tr '\n' ' '); }
want="./$windows_name ./$windows_name/README.md ./$windows_name/update.exe "
[ "$(contents "$work/windows")" = "$want" ] || fail "$windows_name.zip holds $(contents "$work/windows")"
want="./$linux_name ./$linux_name/README.md ./$linux_name/update "
[ "$(contents "$work/linux")" = "$want" ] || fail "$linux_name.tar.gz holds $(contents "$work/linux")"
for readme in "$work/windows/$windows_name/README.md" "$work/linux/$linux_name/README.md"; do
    cmp -s "$readme" "$ROOT/README.md" || fail "${readme#"$work"/} is not the README"
done

# The Windows program's version resource, manifest and imports, as in the Windows suite.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
resources=$("$python" "$ROOT/tests/platform/win32/program_form_check.py" \
    "$work/windows/$windows_name/update.exe" "$version")
resources_rc=$?
printf '%s\n' "$resources" | grep FAIL
[ "$resources_rc" -eq 0 ] || fail "update.exe: $(printf '%s\n' "$resources" | tail -n 1)"

# One value of an INI file; the file may have Windows line ends.
ini_value() {  # file, section, key
    tr -d '\r' <"$1" | awk -F= -v section="[$2]" -v key="$3" '
        /^\[/ { inside = ($0 == section) }
        inside && $1 == key { print substr($0, length(key) + 2); exit }'
}

# A run in a fresh copy of the sample installation, started as the README says: the Windows
# program copied into the installation, the Linux one (whose name is that of the folder update)
# from where it was unpacked. Sets run_result to a short outcome.
run_in_installation() {  # name, program, runner...
    local name=$1 program=$2
    shift 2
    local dir="$work/run-$name"
    cp -r "$ROOT/examples/installation" "$dir"
    if [ "$name" = Windows ]; then
        cp "$program" "$dir/"
        program="./$(basename "$program")"
    fi
    local manifest="$dir/update/update.ini" settings="$dir/TavloManager.ini"
    local want_application want_drivers want_updater
    want_application=$(ini_value "$manifest" Application version)
    want_drivers=$(ini_value "$manifest" Drivers version)
    want_updater=$(ini_value "$manifest" Updater version)
    (cd "$dir" && "$@" "$program") </dev/null >"$work/$name.out" 2>&1
    local code=$?
    local problems=()
    [ "$code" -eq 0 ] || problems+=("exit $code")
    [ "$(ini_value "$settings" update applicationVersion)" = "$want_application" ] &&
        [ "$(ini_value "$settings" update driversVersion)" = "$want_drivers" ] &&
        [ "$(ini_value "$settings" update updaterVersion)" = "$want_updater" ] ||
        problems+=("versions not recorded")
    [ -z "$(ls -A "$dir/update")" ] || problems+=("update not emptied")
    if [ ${#problems[@]} -eq 0 ]; then
        run_result="exit 0, versions recorded, update emptied"
    else
        run_result="${problems[*]}"
        fail "$name program in the sample installation: $run_result"
        sed 's/^/   /' "$work/$name.out"
    fi
}

# The Linux run closes every process named like the manager or its checker: where a PID
# namespace of its own can be had, it sees only its own.
isolate=()
unshare -pf --mount-proc true 2>/dev/null && isolate=(unshare -pf --mount-proc)
# Its log goes to a per-user folder of this check alone.
mkdir -p "$work/config/Tavlo"
run_in_installation Linux "$work/linux/$linux_name/update" \
    env XDG_CONFIG_HOME="$work/config" "${isolate[@]}"
linux_result=$run_result

if [ -z "${WINEPREFIX:-}" ]; then
    source "$ROOT/scripts/lib.sh"
    setup_wine
    own_wine=1
fi
loader=$(source "$ROOT/scripts/lib.sh" && wine_loader) || fail "no Wine loader"
run_in_installation Windows "$work/windows/$windows_name/update.exe" env WINEDEBUG=-all "$loader"
windows_result=$run_result

summary="the archives of $version and SHA256SUMS; update.exe resources"
summary+=" $([ "$resources_rc" -eq 0 ] && echo "read back" || echo "WRONG");"
summary+=" in the sample installation: Wine $windows_result; Linux $linux_result"
finish "package check" "$summary"
