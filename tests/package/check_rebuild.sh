#!/usr/bin/env bash
# Checks that the packages are reproducible: builds them twice with scripts/package, from two
# clones of one commit in two folders of different depth, one after the other (so at two
# moments), under other umasks, time zones and locales, and compares every file of the two dist/
# folders byte for byte. A difference fails and names the file, with diffoscope's account of it
# (or, without diffoscope, the first bytes that differ). Also checks that an unsigned build says
# so, once, and that BUILDINFO names the commit.
#
# What is built is a commit, not the checkout: COMMIT (HEAD unless given) as it was committed;
# uncommitted changes of the checkout are not in it.
#
# Usage: tests/package/check_rebuild.sh [work folder]. The clones go into the work folder (made
# anew; a temporary one, removed at the end, when none is given): first/update and
# second/a/longer/path/update; the second one's dist/ stays for check_signing.sh. Ends with one
# summary line, "rebuild check: ...", and exits non-zero when anything fails.
#
# FIRST_CHECKOUT may name a checkout whose dist/ its scripts/package has already made, with
# FIRST_LOG the output of that run (the test command's own packages): when that checkout is at the
# commit and has no changes, its build is the first of the two, and only the second is made here.
# scripts/package builds under umask 022, UTC and the C locale whoever calls it, so that build
# stands for the first clone's.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

source "$(dirname "${BASH_SOURCE[0]}")/report.sh"

commit=$(git -C "$ROOT" rev-parse --verify "${COMMIT:-HEAD}^{commit}") || exit 1
if [ $# -gt 0 ]; then
    work=$1
    rm -rf "$work"
    mkdir -p "$work"
    work=$(cd "$work" && pwd)
else
    work=$(mktemp -d) || exit 1
    trap 'rm -rf "$work"' EXIT
fi
first=$work/first/update
second=$work/second/a/longer/path/update

# One build: a clone of the commit in FOLDER, packaged there under the given umask, time zone and
# locale, with its output in FOLDER.log. The clone's files take their modes from that umask.
package_in() {  # folder, umask, TZ, LC_ALL
    local folder=$1
    mkdir -p "$(dirname "$folder")"
    (
        umask "$2"
        git clone --quiet --no-checkout "$ROOT" "$folder" &&
            git -C "$folder" checkout --quiet --detach "$commit" &&
            cd "$folder" && env TZ="$3" LC_ALL="$4" scripts/package
    ) >"$folder.log" 2>&1
}

first_log=$first.log
started=$(date +%s)
if [ -n "${FIRST_CHECKOUT:-}" ] && [ -f "$FIRST_CHECKOUT/dist/SHA256SUMS" ] && [ -f "${FIRST_LOG:-}" ] &&
    [ "$(git -C "$FIRST_CHECKOUT" rev-parse --verify HEAD 2>/dev/null)" = "$commit" ] &&
    [ -z "$(git -C "$FIRST_CHECKOUT" status --porcelain)" ]; then
    first=$(cd "$FIRST_CHECKOUT" && pwd)
    first_log=$FIRST_LOG
    echo "== rebuild: the packages of commit $commit that $first holds are the first build"
else
    echo "== rebuild: packages of commit $commit in $first"
    package_in "$first" 022 UTC C.UTF-8 || { tail -n 30 "$first.log"; fail "scripts/package failed in the first clone"; }
fi
echo "== rebuild: again in $second"
package_in "$second" 077 Pacific/Kiritimati POSIX || { tail -n 30 "$second.log"; fail "scripts/package failed in the second clone"; }
minutes=$(awk -v s=$(($(date +%s) - started)) 'BEGIN { printf "%.1f", s / 60 }')

# The whole of dist/, name by name, then byte by byte.
compared=0
names() { (cd "$1" && find . -type f | sort); }
if [ ${#failures[@]} -eq 0 ]; then
    [ "$(names "$first/dist")" = "$(names "$second/dist")" ] ||
        fail "the two dist folders hold other files: $(names "$first/dist" | tr '\n' ' ')and $(names "$second/dist" | tr '\n' ' ')"
    while read -r name; do
        [ -f "$second/dist/$name" ] || continue
        compared=$((compared + 1))
        cmp -s "$first/dist/$name" "$second/dist/$name" && continue
        fail "${name#./} differs between the two builds"
        if command -v diffoscope >/dev/null; then
            diffoscope --text - --max-text-report-size 20000 "$first/dist/$name" "$second/dist/$name" | head -n 60
        else
            cmp "$first/dist/$name" "$second/dist/$name"
            cmp -l "$first/dist/$name" "$second/dist/$name" | head -n 16
        fi
    done < <(names "$first/dist")
    for log in "$first_log" "$second.log"; do
        count=$(grep -c -x '== Windows: update.exe is not signed (no SIGN_PKCS12 given)' "$log")
        [ "$count" -eq 1 ] || fail "$log says $count times that update.exe is not signed, not once"
    done
    grep -q -x "Source: commit $commit" "$first/dist/BUILDINFO" ||
        fail "BUILDINFO does not name the commit $commit alone: $(grep '^Source:' "$first/dist/BUILDINFO")"
fi

if [ "$first_log" = "$first.log" ]; then
    summary="commit ${commit:0:12} built twice ($minutes min), in two folders, umasks 022 and 077"
else
    summary="commit ${commit:0:12} built twice (the checkout's packages, and $minutes min for a clone's), in two folders, umasks 022 and 077"
fi
[ ${#failures[@]} -eq 0 ] && summary+=": the $compared files of dist/ are the same bytes; unsigned, said once"
finish "rebuild check" "$summary"
