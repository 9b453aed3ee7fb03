#pragma once
// The platform's shell shortcut, built step by step: on Windows the shell link object through
// COM (IShellLinkA and its IPersistFile), elsewhere a freedesktop desktop entry. Every step
// returns a status: not below zero on success, below zero on failure (the HRESULT on Windows, the
// negated errno elsewhere).
#include "platform/Result.h"

namespace platform {

class ShellLink {
  public:
    // CoInitialize(nullptr) for the calling thread, its result not examined: COM initialised
    // before, in any mode, is fine. Never undone.
    static void initializeThread();

    ShellLink() = default;
    // Releases whatever the steps below still hold.
    ~ShellLink();
    ShellLink(const ShellLink&) = delete;
    ShellLink& operator=(const ShellLink&) = delete;

    // CoCreateInstance(CLSID_ShellLink, no outer object, CLSCTX_INPROC_SERVER, IID_IShellLinkA).
    HResult create();
    // IShellLinkA::SetPath, SetDescription and SetWorkingDirectory on the created object.
    HResult setPath(const char* target);
    HResult setDescription(const char* description);
    HResult setWorkingDirectory(const char* folder);
    // QueryInterface for IID_IPersistFile on the created object.
    HResult queryPersistFile();
    // IPersistFile::Save(linkFile, TRUE): writes the shortcut at linkFile, a path in the system's
    // own form. Nothing reaches the disk before this step.
    HResult save(const wchar_t* linkFile);
    // Release the persist-file interface and the link object; each does nothing when there is
    // nothing to release, so no reference is released twice.
    void releasePersistFile();
    void release();

  private:
    void* link = nullptr;
    void* persistFile = nullptr;
};

}  // namespace platform
