#!/bin/sh
# Reads the order of the calls of one set of the Windows build (platform::copyFilesTogether) from
# Wine's relay trace, as the Linux build's strace tests read theirs: every target that is renamed
# over is kept as a backup beside it (CreateHardLinkA, or else a copy named ".old") before the
# first move; the new files are moved over their targets in the order given, the manager before
# the checker; and a target written in place (its folder takes no new file: the immutable
# attribute, chattr +i, as in in_place_trace_check.sh) is opened for writing only after the last
# move, though it is given between the two programs (opened for writing with read sharing only: the
# check of step 2 opens it for writing too, with every sharing). The set runs alone in a child (the test
# program in its role copy-set, see WindowsChild.h).
# Arguments: Wine's loader, the Windows test program. Exit 77: this system cannot make the folder.
set -u
loader=$1
tests=$2
out=$(mktemp -d) || exit 1
help="$out/installation/help"
trap 'chattr -i "$help" 2>/dev/null; rm -rf "$out"' EXIT
mkdir -p "$help" "$out/update" || exit 1
for name in TavloManager.exe TavloChecker.exe; do
    printf 'old %s' "$name" >"$out/installation/$name" &&
        head -c 100000 /dev/urandom >"$out/update/$name" || exit 1
done
printf 'old manual' >"$help/manual.pdf" && head -c 100000 /dev/urandom >"$out/update/manual.pdf" ||
    exit 1
if ! chattr +i "$help" 2>/dev/null || touch "$help/probe" 2>/dev/null; then
    echo "this file system or user cannot make a folder immutable (chattr +i): check skipped"
    exit 77
fi

. "$(dirname "$0")/relay_trace.sh"
pair() { printf '|%s|%s' "$(windows "$out/update/$1")" "$(windows "$2")"; }
role="copy-set$(pair TavloManager.exe "$out/installation/TavloManager.exe")"
role="$role$(pair manual.pdf "$help/manual.pdf")$(pair TavloChecker.exe "$out/installation/TavloChecker.exe")"
# One line per call of the set on a target, in the order made.
calls=$(UPDATER_TEST_CHILD="$role" WINEDEBUG=+relay "$loader" "$tests" 2>&1 >/dev/null </dev/null |
    awk '
    /:Call KERNEL32\.CreateHardLinkA\(.*\\\.TavloManager\.exe\.[0-9]+-[0-9]+\.old"/ { print "backup manager"; next }
    /:Call KERNEL32\.CreateHardLinkA\(.*\\\.TavloChecker\.exe\.[0-9]+-[0-9]+\.old"/ { print "backup checker"; next }
    /:Call KERNEL32\.CreateFileA\(.*\\\.TavloManager\.exe\.[0-9]+-[0-9]+\.old"/ { print "backup manager"; next }
    /:Call KERNEL32\.CreateFileA\(.*\\\.TavloChecker\.exe\.[0-9]+-[0-9]+\.old"/ { print "backup checker"; next }
    /:Call KERNEL32\.MoveFileExA\(.*\.tmp",[0-9a-f]+ "[^"]*\\TavloManager\.exe"/ { print "move manager"; next }
    /:Call KERNEL32\.MoveFileExA\(.*\.tmp",[0-9a-f]+ "[^"]*\\TavloChecker\.exe"/ { print "move checker"; next }
    /:Call KERNEL32\.CreateFileA\(.*\\manual\.pdf",40000000,00000001,/ { print "write manual"; next }
    ')
status=$?
printf '%s\n' "$calls" | paste -sd, -
[ $status -eq 0 ] || { echo "the trace could not be read"; exit 1; }
for name in TavloManager.exe TavloChecker.exe; do
    cmp "$out/installation/$name" "$out/update/$name" >/dev/null ||
        { echo "the set did not put the new $name in place"; exit 1; }
done
cmp "$help/manual.pdf" "$out/update/manual.pdf" >/dev/null ||
    { echo "the set did not write the new manual in place"; exit 1; }

order=$(printf '%s\n' "$calls" | awk '
    $0 == "backup manager" && !bm { bm = NR } $0 == "backup checker" && !bc { bc = NR }
    $0 == "move manager" && !mm { mm = NR } $0 == "move checker" && !mc { mc = NR }
    $0 == "write manual" && !wm { wm = NR }
    END {
        if (!bm || !bc || bm > mm || bc > mm) print "no backup of each program before the first move"
        else if (!mm || !mc || mm > mc) print "the manager is not moved before the checker"
        else if (!wm || wm < mc) print "the target in place is written before the last move"
        else print "ok"
    }')
if [ "$order" != ok ]; then
    echo "$order"
    exit 1
fi
echo "the set keeps a backup of each program, moves the manager before the checker and writes the target in place last"
