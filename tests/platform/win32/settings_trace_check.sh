#!/bin/sh
# Reads the order of the calls of one settings write of the Windows build (platform::
# writeProfileString) from Wine's relay trace: the copy that the system's function edited beside
# the file is opened again, flushed (FlushFileBuffers) and only then moved over the file through
# that handle (SetFileInformationByHandle, FileRenameInfo). A write that moved its copy unflushed
# would pass every test that kills a process, as the system keeps what was written. The write runs
# alone in a child (the test program in its role write-setting, see WindowsChild.h).
# Arguments: Wine's loader, the Windows test program.
set -u
loader=$1
tests=$2
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
printf '[update]\r\nisLog=1\r\n' >"$out/TavloManager.ini" || exit 1

# Wine shows the Linux root as drive Z:.
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
# One line per call on the handle of the copy's last opening, until it is closed.
calls=$(UPDATER_TEST_CHILD="write-setting|$(windows "$out/TavloManager.ini")|update|written|yes" \
    WINEDEBUG=+relay "$loader" "$tests" 2>&1 >/dev/null </dev/null | awk '
    /:Call KERNEL32\.CreateFileA\(.*\\\.TavloManager\.ini\.[0-9]+-[0-9]+\.tmp"/ {
        split($0, p, ":"); thread = p[1]; opening = 1; next
    }
    opening && index($0, thread ":Ret  KERNEL32.CreateFileA() retval=") == 1 {
        split($0, r, "retval="); split(r[2], v, " "); handle = v[1]; opening = 0
        print "open"; next
    }
    handle != "" && index($0, thread ":Call KERNEL32.") == 1 {
        call = $0; sub(/^[0-9a-f]+:Call KERNEL32\./, "", call)
        name = call; sub(/\(.*/, "", name)
        if (index(call, name "(" handle) != 1) next
        if (name == "FlushFileBuffers") print "flush"
        else if (name == "SetFileInformationByHandle" && index(call, name "(" handle ",00000003,") == 1)
            print "move"
        else if (name == "CloseHandle") { print "close"; handle = "" }
        else print name
    }')
status=$?
printf '%s\n' "$calls" | paste -sd, -
[ $status -eq 0 ] || { echo "the trace could not be read"; exit 1; }
grep -q '^written=yes' "$out/TavloManager.ini" || { echo "the write did not reach the file"; exit 1; }

order=$(printf '%s\n' "$calls" | awk '
    $0 == "open" { o = NR; f = 0; m = 0 } $0 == "flush" { f = NR } $0 == "move" { m = NR }
    END { print (o && f && m && o < f && f < m) ? "ok" : "wrong" }')
if [ "$order" != ok ]; then
    echo "the settings write does not flush its copy before it moves it over the file"
    exit 1
fi
echo "the settings write flushes its copy and only then moves it over the file"
