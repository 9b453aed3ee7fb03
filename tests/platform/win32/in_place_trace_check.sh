#!/bin/sh
# Reads the order of the calls of one copy that the Windows build writes in place, from Wine's
# relay trace: the target's folder takes no new file (the immutable attribute, chattr +i, as in
# unwritable_folder_check.sh), so the copy opens the target itself for writing. Its room is
# reserved (SetFileInformationByHandle, FileAllocationInfo) before its first write, so that a full
# disk fails the copy before a byte of the old program is overwritten; and it is flushed
# (FlushFileBuffers) after its last write, as nothing else makes the new contents survive a power
# loss. The copy runs alone in a child (the test program in its role copy-once, see WindowsChild.h).
# Arguments: Wine's loader, the Windows test program. Exit 77: this system cannot make the folder.
set -u
loader=$1
tests=$2
out=$(mktemp -d) || exit 1
folder="$out/installation"
trap 'chattr -i "$folder" 2>/dev/null; rm -rf "$out"' EXIT
mkdir "$folder" && printf 'old program' >"$folder/TavloManager.exe" || exit 1
head -c 200000 /dev/urandom >"$out/new.exe" || exit 1
if ! chattr +i "$folder" 2>/dev/null || touch "$folder/probe" 2>/dev/null; then
    echo "this file system or user cannot make a folder immutable (chattr +i): check skipped"
    exit 77
fi

. "$(dirname "$0")/relay_trace.sh"
# One line per call on the target opened for writing (GENERIC_WRITE), in the order made: open,
# reserve, write, flush, or the name of another call that takes its handle, until it is closed.
calls=$(UPDATER_TEST_CHILD="copy-once|$(windows "$out/new.exe")|$(windows "$folder/TavloManager.exe")" \
    WINEDEBUG=+relay "$loader" "$tests" 2>&1 >/dev/null </dev/null | handle_calls '
    function opens() {
        return $0 ~ /:Call KERNEL32\.CreateFileA\(.*\\TavloManager\.exe",40000000,/
    }
    function said(name, call, onHandle) {
        if (!onHandle) return ""
        if (name == "WriteFile") return "write"
        if (name == "FlushFileBuffers") return "flush"
        if (name == "SetFileInformationByHandle" && index(call, name "(" handle ",00000005,") == 1)
            return "reserve"
        if (name == "CloseHandle") { handle = ""; return "close" }
        return name
    }' open)
status=$?
# Runs of writes shown once, with their count.
printf '%s\n' "$calls" | uniq -c | awk '{ printf "%s%s x%s", (NR > 1 ? ", " : ""), $2, $1 } END { print "" }'
[ $status -eq 0 ] || { echo "the trace could not be read"; exit 1; }
cmp "$folder/TavloManager.exe" "$out/new.exe" >/dev/null ||
    { echo "the copy did not put the new program in place"; exit 1; }

order=$(printf '%s\n' "$calls" | awk '
    $0 == "open" { o = NR } $0 == "reserve" { if (!r) r = NR } $0 == "write" { if (!w) w = NR; lw = NR }
    $0 == "flush" { f = NR }
    END { print (o && r && w && o < r && r < w && lw < f) ? "ok" : "wrong" }')
if [ "$order" != ok ]; then
    echo "the copy in place does not open the target, reserve its room, write and then flush it"
    exit 1
fi
echo "the copy in place reserves the target's room before it writes and flushes it after"
