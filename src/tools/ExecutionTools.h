#pragma once

// Starting, awaiting and ending processes.
class ExecutionTools {
  public:
    // Starts the command line without waiting. True when the process was created.
    static bool startApplication(const char* commandLine, int hidden);

    // How long startAndWatch watches a started program at most. A program that its loader gives
    // up on ends before a line of its own has run: natively in some milliseconds, under Wine
    // within the second or so that Wine takes to start any process, more on a loaded machine. Five
    // seconds leave that several times over, and only the updater lives that much longer: the
    // program has started before the watch begins, and nobody waits for the updater's end.
    static constexpr unsigned long START_WATCH_MILLISECONDS = 5000;

    // What startAndWatch saw.
    struct Watched {
        // The process could not be created, or ended within the watch with a status that says
        // that it never started (platform::neverStarted). Else it runs on, or ended by itself.
        bool neverStarted = false;
        // The native error of the creation that failed, or the exit code.
        unsigned long status = 0;
    };
    // Starts the command line, visible, as startApplication does, so that a library that its
    // loader cannot find ends it instead of showing a message box (platform::createProcessQuietly),
    // and waits for it for START_WATCH_MILLISECONDS at most: no longer than until it ends. A
    // program that runs on is left to run; it is judged only on whether it could start, never on
    // what it does.
    static Watched startAndWatch(const char* commandLine);
    // Starts the command line and waits for its end, from its start on; true only for exit
    // code 0.
    static bool executeApplication(const char* commandLine, int hidden);
    // Ends the current process with exit code 0.
    [[noreturn]] static void endApplication();
    // Starts the command line held in the caller's writable array, without waiting.
    static bool executeApplicationNoBlock(char* commandLine);
    // Waits in passes for the installation's own processes (their programs in the current
    // directory) whose image name contains name to end, asking each once to close in the first
    // waiting pass that sees it, and terminates them once count passes are used up. A pass gives
    // the processes that the one before it saw up to a second, and looks again as soon as they
    // have all ended; the first looks at once. Each is checked and then acted on through one
    // handle (platform::openProcess), so that a process that ends meanwhile and whose id another
    // takes over receives nothing meant for the first. A process of that name whose program lies
    // anywhere else (below the current directory or beside it), whose program file is not the
    // installation's (one that a mount namespace of its own shows at the installation's path), or
    // that cannot be read (every other user's process, for a run without root) is neither waited
    // for nor ended (platform::programLiesIn); of other users' processes only the image name, the
    // program's path and file, and their mount namespace are read. False when the process list
    // cannot be read. A program that is there again in every pass (restarted by someone as often
    // as it ends) holds the call for closingPassesAtMost(count) passes, then it returns.
    static bool closeAllApplications(const char* name, int count);

    // The passes that closeAllApplications makes once count is used up, at most: each
    // terminates what it finds, and the first that finds none ends the call.
    static constexpr int TERMINATING_PASSES = 11;
    // The passes that closeAllApplications makes at most: count that wait, then the terminating
    // ones. Each waits up to a second for what the pass before it found; the first looks at once.
    static constexpr int closingPassesAtMost(int count) { return count + TERMINATING_PASSES; }

    // Called by closeAllApplications with a process's id between the check of its program and
    // the first request or termination that follows; null but in the tests, which make the
    // process end there and its id be taken by another.
    static void (*betweenCheckAndAction)(unsigned long id);

  private:
    static const char* const MODULE_NAME;
};
