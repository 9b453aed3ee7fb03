// Only Win32 code: the real program under Wine, given delivered programs signed by the
// installation's publisher, by its renewed certificate, by another publisher, changed after
// signing, or not signed, over installed programs that are signed or not. A delivery that the
// installed program's publisher did not sign is refused before anything is placed (the old
// programs and version stay, update is kept for the next run, the attempt is counted, one log
// line names the file and why), and a refused program stops the whole set. Wine checks the
// program's hash against its signature and who signed it, not the root that the chain ends at:
// the throwaway root made here counts as trusted, and the rule's untrusted-root cases are in its
// own table (tests/tools/ProgramPublisherTest.cpp).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/DeliveryOutcome.h"
#include "e2e/Installed.h"
#include "e2e/win32/SignedPrograms.h"
#include "helpers/ProgramImages.h"

namespace {

using namespace e2e;

// The installed programs' bytes before they are signed: the stand-in's.
const std::string INSTALLED = "installed.exe";

// How a program of a row is signed.
struct Signing {
    Signer signer;
    bool changedAfterSigning = false;  // one byte in its code changed, its length kept
};
const Signing UNSIGNED{Signer::None};
const Signing PUBLISHER{Signer::Publisher};
const Signing RENEWED{Signer::Renewed};
const Signing OTHER{Signer::Other};
const Signing CHANGED{Signer::Publisher, true};

struct Row {
    const char* name;
    Signing installedManager;
    Signing installedChecker;
    Signing deliveredManager;
    Signing deliveredChecker;
    const char* refused;  // null: the delivery goes in; else the refused program
    const char* reason;
};

void PrintTo(const Row& r, std::ostream* out) {
    *out << r.name;
}

const Row ROWS[] = {
    {"SameCertificate", PUBLISHER, PUBLISHER, PUBLISHER, PUBLISHER, nullptr, nullptr},
    {"RenewedCertificateOfTheSamePublisher", PUBLISHER, PUBLISHER, RENEWED, RENEWED, nullptr,
     nullptr},
    // Each program is held to its own installed program's publisher.
    {"OnlyTheSignedInstalledProgramIsHeldToItsPublisher", PUBLISHER, UNSIGNED, RENEWED, UNSIGNED,
     nullptr, nullptr},
    // An installation that was never signed relied on no signature.
    {"UnsignedInstallationTakesUnsigned", UNSIGNED, UNSIGNED, UNSIGNED, UNSIGNED, nullptr, nullptr},
    {"UnsignedInstallationTakesSigned", UNSIGNED, UNSIGNED, PUBLISHER, OTHER, nullptr, nullptr},

    // A bad manager beside a good checker: neither goes in.
    {"Unsigned", PUBLISHER, PUBLISHER, UNSIGNED, PUBLISHER, "TavloManager.exe", "brak podpisu"},
    {"AnotherPublisher", PUBLISHER, PUBLISHER, OTHER, PUBLISHER, "TavloManager.exe",
     "inny wydawca"},
    {"ChangedAfterSigning", PUBLISHER, PUBLISHER, CHANGED, PUBLISHER, "TavloManager.exe",
     "podpis niewazny"},
    // A good manager beside a bad checker: the manager, which goes in first, does not either.
    {"CheckerOfAnotherPublisher", PUBLISHER, PUBLISHER, PUBLISHER, OTHER, "TavloChecker.exe",
     "inny wydawca"},
};

class PublisherRunTest : public ::testing::TestWithParam<Row> {
  public:
    // The stand-in as installed, and the delivered programs of the test installation, signed once
    // for every row.
    static void SetUpTestSuite() {
        Installed sample(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        signedPrograms = std::make_unique<SignedPrograms>(
            std::map<std::string, std::string>{{INSTALLED, readFile(standinPath())},
                                               {MANAGER, sample.newBytes.at(MANAGER)},
                                               {CHECKER, sample.newBytes.at(CHECKER)}});
    }
    static void TearDownTestSuite() { signedPrograms.reset(); }

    // The program of the given bytes, signed as signing says.
    static std::string program(const Signing& signing, const std::string& name) {
        std::string bytes = signedPrograms->bytes(signing.signer, name);
        if (signing.changedAfterSigning) {
            // The middle of the first section, the code, which the signature's hash covers.
            const ImageParts parts = partsOf(bytes);
            const std::size_t at = getNumber(bytes, parts.tableAt + 20, 4) +
                                   getNumber(bytes, parts.tableAt + 16, 4) / 2;
            bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
        }
        return bytes;
    }

    static std::unique_ptr<SignedPrograms> signedPrograms;
};

std::unique_ptr<SignedPrograms> PublisherRunTest::signedPrograms;

TEST_P(PublisherRunTest, RefusesWhatTheInstalledPublisherDidNotSign) {
    const Row& r = GetParam();
    ASSERT_FALSE(signedPrograms->whyNot()) << *signedPrograms->whyNot();
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    writeFile(installed.root() / MANAGER, program(r.installedManager, INSTALLED));
    writeFile(installed.root() / CHECKER, program(r.installedChecker, INSTALLED));
    for (const auto& [name, signing] : {std::make_pair(MANAGER, r.deliveredManager),
                                        std::make_pair(CHECKER, r.deliveredChecker)}) {
        const std::string delivered = program(signing, name);
        writeFile(installed.root() / "update" / name, delivered);
        installed.newBytes[name] = delivered;
    }
    const DeliveryBefore before(installed);

    EXPECT_EQ(0, installed.run());

    if (r.refused == nullptr) {
        before.expectInstalled();
        return;
    }
    // The manager that the run starts is the installed one, as every other program.
    before.expectRefused("Proces update: plik " + DELIVERED_AS.at(r.refused) +
                         " nie jest podpisany przez wydawce aplikacji (" + r.reason +
                         "), aplikacja nie jest podmieniana");
    EXPECT_TRUE(installed.managerStarted());
}

INSTANTIATE_TEST_SUITE_P(Runs, PublisherRunTest, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
