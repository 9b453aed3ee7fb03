#!/bin/sh
# Reads the order of the calls of one copy of the Windows build from Wine's relay trace: every
# write into the new file beside the target comes before its flush (FlushFileBuffers), and the
# flush before the move over the target (MoveFileExA). A copy that moved its new file into place
# unflushed would pass every test that kills a process, as the system keeps what was written.
# The copy runs alone in a child (the test program in its role copy-once, see WindowsChild.h),
# so that the trace holds that process only; the trace itself never reaches the disk.
# Arguments: Wine's loader, the Windows test program.
set -u
loader=$1
tests=$2
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
head -c 200000 /dev/urandom >"$out/new.exe" && printf 'old program' >"$out/TavloManager.exe" ||
    exit 1

. "$(dirname "$0")/relay_trace.sh"
# One line per call on the copy's new file, in the order made: create, write, flush, move, or
# the name of another call that takes its handle.
calls=$(UPDATER_TEST_CHILD="copy-once|$(windows "$out/new.exe")|$(windows "$out/TavloManager.exe")" \
    WINEDEBUG=+relay "$loader" "$tests" 2>&1 >/dev/null </dev/null | handle_calls '
    function opens() {
        return $0 ~ /:Call KERNEL32\.CreateFileA\(.*\.TavloManager\.exe\.[0-9]+-[0-9]+\.tmp"/
    }
    function said(name, call, onHandle) {
        if (name == "MoveFileExA" && call ~ /\.tmp",[0-9a-f]+ "[^"]*TavloManager\.exe"/) {
            handle = ""; return "move"
        }
        if (!onHandle) return ""
        if (name == "WriteFile") return "write"
        if (name == "FlushFileBuffers") return "flush"
        return name
    }' create)
status=$?
# Runs of writes shown once, with their count.
printf '%s\n' "$calls" | uniq -c | awk '{ printf "%s%s x%s", (NR > 1 ? ", " : ""), $2, $1 } END { print "" }'
[ $status -eq 0 ] || { echo "the trace could not be read"; exit 1; }
[ "$(cat "$out/TavloManager.exe" | cmp - "$out/new.exe" >/dev/null && echo same)" = same ] ||
    { echo "the copy did not put the new program in place"; exit 1; }

order=$(printf '%s\n' "$calls" | awk '
    $0 == "create" { c = NR } $0 == "write" { if (!w) w = NR; lw = NR }
    $0 == "flush" { f = NR } $0 == "move" { m = NR }
    END { print (c && w && c < w && lw < f && f < m) ? "ok" : "wrong" }')
if [ "$order" != ok ]; then
    echo "the copy does not create, write, flush and then move its new file"
    exit 1
fi
echo "the copy writes its new file, flushes it and only then moves it over the target"
