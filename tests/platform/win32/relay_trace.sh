# Shared by the checks that read Wine's relay trace of a Windows test program. Sourced, not run.

# Wine shows the Linux root as drive Z:.
windows() { printf 'Z:%s' "$1" | tr / '\\'; }

# Reads a relay trace (WINEDEBUG=+relay) on standard input for the calls on one handle: the one
# that CreateFileA returns for the first call that the awk function opens() takes, on the thread
# that made it. Prints the word $2 for that opening; then, for each later call of that thread's
# KERNEL32 while a handle is followed, what the awk function said(name, call, onHandle) makes of it
# (the function's name, its arguments, whether the handle is its first argument), where that is not
# empty. said() ends the following by setting handle to "". $1 is the awk text that defines both.
handle_calls() {
    awk -v opened="$2" "$1"'
    opens() {
        split($0, p, ":"); thread = p[1]; opening = 1; next
    }
    opening && index($0, thread ":Ret  KERNEL32.CreateFileA() retval=") == 1 {
        split($0, r, "retval="); split(r[2], v, " "); handle = v[1]; opening = 0
        print opened; next
    }
    handle != "" && index($0, thread ":Call KERNEL32.") == 1 {
        call = $0; sub(/^[0-9a-f]+:Call KERNEL32\./, "", call)
        name = call; sub(/\(.*/, "", name)
        word = said(name, call, index(call, name "(" handle) == 1)
        if (word != "") print word
    }'
}
