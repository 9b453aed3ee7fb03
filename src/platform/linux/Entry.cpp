// Only Linux code (with glibc).
#include "platform/Entry.h"

namespace platform {

int runEntry(int (*run)()) {
    return run();
}

}  // namespace platform
