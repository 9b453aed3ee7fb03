#!/bin/sh
# Reads the order of the calls of one settings write of the Windows build (platform::
# writeProfileString) from Wine's relay trace: the copy that the system's function edited beside
# the file is opened again, flushed (FlushFileBuffers) and only then moved over the file through
# that handle (SetFileInformationByHandle, FileRenameInfo), and that move succeeds. A write that
# moved its copy unflushed would pass every test that kills a process, as the system keeps what
# was written; one whose moves all fail falls back to the system's write in place, which reaches
# the file too. The write runs alone in a child (the test program in its role write-setting, see
# WindowsChild.h).
# Arguments: Wine's loader, the Windows test program.
set -u
loader=$1
tests=$2
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
printf '[update]\r\nisLog=1\r\n' >"$out/TavloManager.ini" || exit 1

. "$(dirname "$0")/relay_trace.sh"
# One line per call on the handle of the copy's last opening, until it is closed.
calls=$(UPDATER_TEST_CHILD="write-setting|$(windows "$out/TavloManager.ini")|update|written|yes" \
    WINEDEBUG=+relay "$loader" "$tests" 2>&1 >/dev/null </dev/null | handle_calls '
    function opens() {
        return $0 ~ /:Call KERNEL32\.CreateFileA\(.*\\\.TavloManager\.ini\.[0-9]+-[0-9]+\.tmp"/
    }
    # What the last move returned: "moved" or "not moved".
    moving && index($0, thread ":Ret  KERNEL32.SetFileInformationByHandle() retval=") == 1 {
        split($0, r, "retval="); split(r[2], v, " ")
        print (v[1] == "00000001") ? "moved" : "not moved"; moving = 0
    }
    function said(name, call, onHandle) {
        if (!onHandle) return ""
        if (name == "FlushFileBuffers") return "flush"
        if (name == "SetFileInformationByHandle" && index(call, name "(" handle ",00000003,") == 1) {
            moving = 1
            return "move"
        }
        if (name == "CloseHandle") { handle = ""; return "close" }
        return name
    }' open)
status=$?
printf '%s\n' "$calls" | paste -sd, -
[ $status -eq 0 ] || { echo "the trace could not be read"; exit 1; }
grep -q '^written=yes' "$out/TavloManager.ini" || { echo "the write did not reach the file"; exit 1; }

order=$(printf '%s\n' "$calls" | awk '
    $0 == "open" { o = NR; f = 0; m = 0; d = 0 } $0 == "flush" { f = NR } $0 == "move" { m = NR }
    $0 == "moved" { d = NR }
    END { print !(o && f && m && o < f && f < m) ? "unflushed" : !(d > m) ? "unmoved" : "ok" }')
case $order in
unflushed)
    echo "the settings write does not flush its copy before it moves it over the file"
    exit 1
    ;;
unmoved)
    echo "the settings write could not move its copy over the file"
    exit 1
    ;;
esac
echo "the settings write flushes its copy and only then moves it over the file"
