#pragma once
// Windows only. The test program started again as a helper process in one of a few roles, so that
// a test has a real second process (to kill, or to hold a file open) without a program of its
// own. The role and its arguments travel in the environment variable UPDATER_TEST_CHILD; a test
// program that finds it set plays the role during its static initialisation and ends there,
// before any test runs. Roles:
//   write  writing target state0 state1 progress first
//          the writer of KilledWriter.h: writes target for ever, from write number first on, in
//          turn to state0 and state1 (writing is the number of a Writing), and counts in the
//          WriteProgress shared under the name progress.
//   copy-once source target
//          copies source over target once with platform::copyFile and ends with its result (for
//          a trace of the calls of one copy).
//   copy-set source target [source target ...]
//          copies the pairs together with platform::copyFilesTogether once and ends with its
//          result (for a trace of the calls of one set).
//   write-setting file section key value
//          writes the key once with platform::writeProfileString and ends with 0, or 1 when the
//          write failed (for a trace of the calls of one settings write).
//   write-keys target writer count start
//          writes count keys into the settings file target with platform::writeProfileString,
//          once the event named start is set: key k of writer is settingsWritersKey(writer, k)
//          with the value key + "-value", in section settingsWritersSection(writer, k); ends
//          with the number of writes that failed.
//   hold   path ready release milliseconds
//          opens path for reading with no sharing at all, sets the event named ready, and closes
//          the file when the event named release is set or after milliseconds, whichever comes
//          first; ends with 2, without setting ready, when path cannot be opened.
#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// Memory shared by name with a child; zeroed when made.
class SharedMemory {
  public:
    explicit SharedMemory(std::size_t size);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    const std::string& name() const { return objectName; }
    void* address() const { return view; }

  private:
    std::string objectName;
    HANDLE mapping = nullptr;
    void* view = nullptr;
};

// A manual-reset event with a name that a child can open.
class NamedEvent {
  public:
    NamedEvent();
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;
    const std::string& name() const { return objectName; }
    HANDLE handle() const { return event; }
    void set() { SetEvent(event); }

  private:
    std::string objectName;
    HANDLE event = nullptr;
};

// A helper process, terminated (if it still runs) when the object goes.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Starts this test program as a child in role; false when it cannot be started.
    bool start(const std::string& role, const std::vector<std::string>& arguments);
    HANDLE handle() const { return process; }
    DWORD id() const { return processId; }
    // Ends it at once, as a kill would, and waits until it has gone.
    void kill();
    // Waits up to milliseconds for its end; its exit code, or -1 while it still runs.
    long waitForEnd(DWORD milliseconds);

  private:
    HANDLE process = nullptr;
    DWORD processId = 0;
};

// A name for a kernel object, unique to this process.
std::string uniqueObjectName(const std::string& what);

// The section and the key of the k-th key of the role write-keys: half in a section of the
// writer's own, half in the section "update" that every writer edits.
std::string settingsWritersSection(const std::string& writer, long k);
std::string settingsWritersKey(const std::string& writer, long k);

// Starts a child that holds path open for reading with the sharing given (none by default) until
// release is set or milliseconds pass; false (and the child gone) when it could not take the file
// within ten seconds. A reader such as a document viewer shares for reading only
// (FILE_SHARE_READ): the file can be read, not replaced or deleted.
bool holdFile(ChildProcess& child, const std::string& path, const NamedEvent& release,
              DWORD milliseconds, DWORD sharing = 0);

}  // namespace testsupport
