// Only Win32 code.
#include "platform/Link.h"

#include <windows.h>
// The COM and shell headers build on the types of <windows.h>: keep them after it.
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

namespace platform {

namespace {
IShellLinkA* linkOf(void* link) {
    return static_cast<IShellLinkA*>(link);
}
IPersistFile* persistFileOf(void* persistFile) {
    return static_cast<IPersistFile*>(persistFile);
}
}  // namespace

// The result is dropped: a thread that already has COM set up goes on as before, and after a real
// failure create() returns the error.
void ShellLink::initializeThread() {
    (void)CoInitialize(nullptr);
}

ShellLink::~ShellLink() {
    releasePersistFile();
    release();
}

HResult ShellLink::create() {
    void* made = nullptr;
    HRESULT status =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &made);
    // Set only on success, so a failed create() leaves release() nothing new to let go.
    if (SUCCEEDED(status)) link = made;
    return status;
}

// The setters and queryPersistFile() use link unchecked: create() must have succeeded first.
HResult ShellLink::setPath(const char* target) {
    return linkOf(link)->SetPath(target);
}

HResult ShellLink::setDescription(const char* description) {
    return linkOf(link)->SetDescription(description);
}

HResult ShellLink::setWorkingDirectory(const char* folder) {
    return linkOf(link)->SetWorkingDirectory(folder);
}

HResult ShellLink::queryPersistFile() {
    void* asked = nullptr;
    HRESULT status = linkOf(link)->QueryInterface(IID_IPersistFile, &asked);
    // QueryInterface added a reference of its own, which releasePersistFile() gives back apart
    // from link's.
    if (SUCCEEDED(status)) persistFile = asked;
    return status;
}

HResult ShellLink::save(const wchar_t* linkFile) {
    // Needs a successful queryPersistFile() before it. TRUE makes linkFile the object's current
    // file.
    return persistFileOf(persistFile)->Save(linkFile, TRUE);
}

void ShellLink::releasePersistFile() {
    if (persistFile != nullptr) persistFileOf(persistFile)->Release();
    persistFile = nullptr;
}

void ShellLink::release() {
    if (link != nullptr) linkOf(link)->Release();
    // Cleared so that the destructor, after an explicit release(), does not release twice.
    link = nullptr;
}

}  // namespace platform
