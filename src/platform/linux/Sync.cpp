// Only Linux code (with glibc).
#include "platform/Sync.h"

#include <pthread.h>

#include <new>

namespace platform {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CriticalSection::opaque),
              "a mutex must fit the critical section's storage");

namespace {
pthread_mutex_t* mutexOf(CriticalSection* section) {
    return reinterpret_cast<pthread_mutex_t*>(section->opaque);
}
}  // namespace

void initializeCriticalSection(CriticalSection* section) {
    // Recursive, as a Windows critical section may be entered again by the thread that holds it.
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (section->opaque) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void enterCriticalSection(CriticalSection* section) {
    pthread_mutex_lock(mutexOf(section));
}

void leaveCriticalSection(CriticalSection* section) {
    pthread_mutex_unlock(mutexOf(section));
}

}  // namespace platform
