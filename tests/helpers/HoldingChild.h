#pragma once
// Another process that takes something (a lock, mostly) as the unprivileged user or as the
// test's own user, tells the test what it got, and keeps it until the test lets it go.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "helpers/Unprivileged.h"

namespace reliability {

// A child that runs take once, hands its answer back and then holds on, until the object ends;
// it ends by itself after a minute at most.
class HoldingChild {
  public:
    // answer is what take gave in the child, or failed when there is no child, it could not give
    // up root, or it did not answer.
    HoldingChild(bool unprivileged, const std::function<unsigned long()>& take,
                 unsigned long failed)
        : answer(failed) {
        int ready[2], stop[2];
        if (pipe(ready) != 0) return;
        if (pipe(stop) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(stop[1]);
            alarm(60);
            unsigned long result = failed;
            if (!unprivileged || dropRoot()) result = take();
            if (write(ready[1], &result, sizeof result) != sizeof result) _exit(1);
            char ignored;
            while (read(stop[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        stopWriter = stop[1];
        if (pid < 0 || read(ready[0], &answer, sizeof answer) != sizeof answer) answer = failed;
        close(ready[0]);
    }
    ~HoldingChild() {
        if (stopWriter >= 0) close(stopWriter);
        if (pid > 0) exitCodeOf(pid);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;
    unsigned long answer;

  private:
    pid_t pid = -1;
    int stopWriter = -1;
};

}  // namespace reliability
