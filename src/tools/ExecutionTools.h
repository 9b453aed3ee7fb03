#pragma once

// Starting, awaiting and ending processes.
class ExecutionTools {
  public:
    // Starts the command line without waiting. True when the process was created.
    static bool startApplication(const char* commandLine, int hidden);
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
    // cannot be read.
    static bool closeAllApplications(const char* name, int count);

    // Called by closeAllApplications with a process's id between the check of its program and
    // the first request or termination that follows; null but in the tests, which make the
    // process end there and its id be taken by another.
    static void (*betweenCheckAndAction)(unsigned long id);

  private:
    static const char* const MODULE_NAME;
};
