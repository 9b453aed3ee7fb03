#!/bin/sh
# Makes a folder that takes no new file while the file in it may still be written (the immutable
# attribute of the folder, chattr +i: Wine run as root would create files in any folder that only
# permissions close) and runs the Windows copy and settings tests that need one.
# Arguments: Wine's loader, the Windows test program. Exit 77: this system cannot make the folder.
set -u
loader=$1
tests=$2
out=$(mktemp -d) || exit 1
folder="$out/installation"
trap 'chattr -i "$folder" 2>/dev/null; rm -rf "$out"' EXIT
mkdir "$folder" && printf 'old program' >"$folder/TavloManager.exe" &&
    printf '[update]\r\nisLog=0\r\nother=kept\r\n' >"$folder/TavloManager.ini" || exit 1
if ! chattr +i "$folder" 2>/dev/null || touch "$folder/probe" 2>/dev/null; then
    echo "this file system or user cannot make a folder immutable (chattr +i): check skipped"
    exit 77
fi

# Wine shows the Linux root as drive Z:.
UPDATER_UNWRITABLE_FOLDER="Z:$(printf '%s' "$folder" | tr / '\\')" "$loader" "$tests" \
    --gtest_filter=WindowsFileReplacement.CopyIntoAFolderThatTakesNoNewFileWritesTheTargetInPlace:WindowsProfileWrite.InAFolderThatTakesNoNewFileWritesTheFileItself
