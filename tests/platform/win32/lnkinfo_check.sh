#!/bin/sh
# Reads the shortcut that the Windows build's ShellLink test writes with lnkinfo (Debian package
# liblnk-utils), a reader that shares nothing with the Windows shell, and compares its target,
# description and working directory with what the test set.
# Arguments: Wine's loader, the Windows test program. Exit 77: lnkinfo is not installed.
set -u
if ! command -v lnkinfo >/dev/null 2>&1; then
    echo "lnkinfo (Debian package liblnk-utils) is not installed: check skipped"
    exit 77
fi
loader=$1
tests=$2
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
link="$out/Tavlo Manager.lnk"

# Wine shows the Linux root as drive Z:.
UPDATER_LNK_OUTPUT="Z:$(printf '%s' "$link" | tr / '\\')" \
    "$loader" "$tests" --gtest_filter=ShellLink.ReadsBackTargetDescriptionAndCurrentDirectory ||
    exit 1
[ -f "$link" ] && [ -f "$link.expected" ] || { echo "the test wrote no link"; exit 1; }

info=$(lnkinfo "$link") || { echo "lnkinfo cannot read the link"; exit 1; }
printf '%s\n' "$info"

status=0
compare() {  # lnkinfo's label, line of the expected file
    got=$(printf '%s\n' "$info" | sed -n "s/^[[:space:]]*$1[[:space:]]*: //p")
    want=$(sed -n "$2p" "$link.expected")
    if [ "$got" != "$want" ]; then
        # printf, not echo: the paths hold backslashes.
        printf '%s: lnkinfo reads "%s", the test set "%s"\n' "$1" "$got" "$want"
        status=1
    fi
}
compare "Local path" 1
compare "Description" 2
compare "Working directory" 3
[ $status -eq 0 ] && echo "lnkinfo reads the target, description and working directory back"
exit $status
