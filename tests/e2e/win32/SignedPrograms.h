#pragma once
// Only Win32 code: programs signed the way the release signs update.exe (osslsigncode,
// Authenticode, SHA-256), by throwaway certificates under a throwaway root. The signing runs on
// the host under Wine (sign_programs.sh beside this file), once per test program that asks for
// it; Wine neither waits for a host program nor passes its exit code on, so its "done" file is
// waited for.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "helpers/HostLinks.h"
#include "helpers/TestSupport.h"

namespace e2e {

using namespace testsupport;

// The signers: the installation's publisher, its renewed certificate (the same subject, a new
// key) and another publisher.
enum class Signer { None, Publisher, Renewed, Other };

class SignedPrograms {
  public:
    // Signs the programs given by name and bytes with each signer.
    explicit SignedPrograms(const std::map<std::string, std::string>& programs)
        : folder("signed"), unsigned_(programs) {
        if (!runningUnderWine()) {
            failure = "the programs are signed by the host's tools, which only Wine reaches";
            return;
        }
        fs::create_directories(folder.path() / "unsigned");
        for (const auto& [name, bytes] : programs)
            writeFile(folder.path() / "unsigned" / name, bytes);
        const std::string script = std::string(SOURCE_ROOT) + "/tests/e2e/win32/sign_programs.sh";
        const fs::path done = folder.path() / "done";
        // RSA keys and signatures for every program: seconds, more on a loaded machine.
        if (!runHostProgram("Z:\\bin\\sh",
                            "sh \"" + script + "\" \"" + hostPath(folder.path()) + "\"") ||
            !waitUntil([&] { return testsupport::exists(done); },
                       std::chrono::milliseconds(120000))) {
            failure = "sign_programs.sh did not end";
            return;
        }
        const std::string outcome = readFile(done);
        if (outcome.size() < 7 || outcome.compare(outcome.size() - 7, 7, "signed\n") != 0) {
            failure = "sign_programs.sh: " + outcome;
        }
    }

    // Why the programs are not signed; none when they are.
    const std::optional<std::string>& whyNot() const { return failure; }

    // The program name signed by signer (Signer::None: unsigned).
    std::string bytes(Signer signer, const std::string& name) const {
        switch (signer) {
            case Signer::None:
                return unsigned_.at(name);
            case Signer::Publisher:
                return readFile(folder.path() / "publisher" / name);
            case Signer::Renewed:
                return readFile(folder.path() / "renewed" / name);
            case Signer::Other:
                return readFile(folder.path() / "other" / name);
        }
        return "";
    }

  private:
    TempDir folder;
    std::map<std::string, std::string> unsigned_;
    std::optional<std::string> failure;
};

}  // namespace e2e
