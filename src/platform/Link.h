#pragma once
// The platform's shell shortcut, built step by step: on Windows the shell link object through
// COM (IShellLinkA and its IPersistFile), elsewhere a freedesktop desktop entry. Every step
// returns a status: not below zero on success, below zero on failure (the HRESULT on Windows, the
// negated errno elsewhere).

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
    long create();
    // IShellLinkA::SetPath, SetDescription and SetWorkingDirectory on the created object.
    long setPath(const char* target);
    long setDescription(const char* description);
    long setWorkingDirectory(const char* folder);
    // QueryInterface for IID_IPersistFile on the created object.
    long queryPersistFile();
    // IPersistFile::Save(linkFile, TRUE): writes the shortcut at linkFile, a path in the system's
    // own form. Nothing reaches the disk before this step.
    long save(const wchar_t* linkFile);
    // Release the persist-file interface and the link object; each does nothing when there is
    // nothing to release, so no reference is released twice.
    void releasePersistFile();
    void release();

  private:
    void* link = nullptr;
    void* persistFile = nullptr;
};

}  // namespace platform
