// Only Linux code (with glibc): the program's entry. It reads no argument; -1 reaches the shell
// as 255.
#include "platform/Entry.h"
#include "update/Update.h"

int main() {
    return platform::runEntry(runUpdate);
}
