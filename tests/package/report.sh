# shellcheck shell=bash
# The failures of a package check and its one summary line, shared by the checks here. Sourced.

failures=()

fail() {
    failures+=("$1")
    echo "FAIL $1"
}

# Prints "<check>: passed: <summary>" or "<check>: <n> failed: <summary>", and exits 0 or 1.
finish() {  # check, summary
    if [ ${#failures[@]} -eq 0 ]; then
        echo "$1: passed: $2"
        exit 0
    fi
    echo "$1: ${#failures[@]} failed: $2"
    exit 1
}
