// The rule that decides whether a delivered program may replace the installed one, over what the
// system reported of their signatures, on both systems: every answer that a verification can give,
// the chain's untrusted root too, which Wine does not report (the whole runs under Wine show the
// rule over real signed programs). Subjects and certificates are made-up bytes: the rule compares
// them and reads nothing in them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/ProgramPublisher.h"

namespace {

using platform::SignatureCheck;
using platform::SignatureReport;
using platform::SignerCertificate;

const char* const TAKEN = nullptr;
const std::string NOT_SIGNED = "brak podpisu";
const std::string INVALID = "podpis niewazny";
const std::string OTHER_PUBLISHER = "inny wydawca";

const SignerCertificate PUBLISHER = {"O=Tavlo, CN=Tavlo Publisher", "certificate of 2005"};
// The same subject with a new key: another certificate.
const SignerCertificate RENEWED = {"O=Tavlo, CN=Tavlo Publisher", "certificate of 2006"};
const SignerCertificate OTHER = {"O=Other, CN=Other Publisher", "other certificate"};
// One name of the publisher's, but not its whole distinguished name.
const SignerCertificate SAME_COMMON_NAME = {"O=Other, CN=Tavlo Publisher", "copied name"};
// A subject copied under another root, with the certificate's other bytes its own.
const SignerCertificate COPIED_SUBJECT = {"O=Tavlo, CN=Tavlo Publisher", "under another root"};
const SignerCertificate UNREADABLE = {"", ""};

struct Case {
    const char* name;
    std::optional<SignerCertificate> installed;  // none: the installed program is not signed
    SignatureCheck check;
    SignerCertificate delivered;
    const char* refusal;  // TAKEN, or the phrase
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case CASES[] = {
    // An installation that was never signed takes whatever comes, as it did before the rule.
    {"UnsignedInstalledTakesUnsigned", std::nullopt, SignatureCheck::NotSigned, UNREADABLE, TAKEN},
    {"UnsignedInstalledTakesSigned", std::nullopt, SignatureCheck::Valid, OTHER, TAKEN},
    {"UnsignedInstalledTakesBrokenSignature", std::nullopt, SignatureCheck::Invalid, UNREADABLE,
     TAKEN},
    {"UnsignedInstalledTakesUntrustedRoot", std::nullopt, SignatureCheck::RootNotTrusted, OTHER,
     TAKEN},

    {"SameCertificate", PUBLISHER, SignatureCheck::Valid, PUBLISHER, TAKEN},
    {"RenewedCertificateOfTheSameSubject", PUBLISHER, SignatureCheck::Valid, RENEWED, TAKEN},
    {"AnotherPublisher", PUBLISHER, SignatureCheck::Valid, OTHER, OTHER_PUBLISHER.c_str()},
    {"SameCommonNameOtherwiseAnotherSubject", PUBLISHER, SignatureCheck::Valid, SAME_COMMON_NAME,
     OTHER_PUBLISHER.c_str()},
    {"ValidWithoutAReadableSigner", PUBLISHER, SignatureCheck::Valid, UNREADABLE,
     OTHER_PUBLISHER.c_str()},
    {"InstalledSignerWithoutASubject", SignerCertificate{"", "certificate"}, SignatureCheck::Valid,
     SignerCertificate{"", "other certificate"}, OTHER_PUBLISHER.c_str()},
    {"Unsigned", PUBLISHER, SignatureCheck::NotSigned, UNREADABLE, NOT_SIGNED.c_str()},
    // Changed after signing, a signature that cannot be read, an expired certificate: the
    // signer that the signature names counts for nothing then.
    {"InvalidSignatureOfTheSameCertificate", PUBLISHER, SignatureCheck::Invalid, PUBLISHER,
     INVALID.c_str()},
    {"InvalidSignatureWithoutSigner", PUBLISHER, SignatureCheck::Invalid, UNREADABLE,
     INVALID.c_str()},

    // The chain ends at a root that the system does not trust: only the very certificate.
    {"UntrustedRootSameCertificate", PUBLISHER, SignatureCheck::RootNotTrusted, PUBLISHER, TAKEN},
    {"UntrustedRootRenewedCertificate", PUBLISHER, SignatureCheck::RootNotTrusted, RENEWED,
     OTHER_PUBLISHER.c_str()},
    {"UntrustedRootCopiedSubject", PUBLISHER, SignatureCheck::RootNotTrusted, COPIED_SUBJECT,
     OTHER_PUBLISHER.c_str()},
    {"UntrustedRootAnotherPublisher", PUBLISHER, SignatureCheck::RootNotTrusted, OTHER,
     OTHER_PUBLISHER.c_str()},
    {"UntrustedRootWithoutCertificates", SignerCertificate{"O=Tavlo, CN=Tavlo Publisher", ""},
     SignatureCheck::RootNotTrusted, SignerCertificate{"O=Tavlo, CN=Tavlo Publisher", ""},
     OTHER_PUBLISHER.c_str()},
};

class ProgramPublisherTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramPublisherTest, RefusesWhatTheInstalledPublisherDidNotSign) {
    const Case& c = GetParam();
    SignatureReport delivered;
    delivered.check = c.check;
    delivered.signer = c.delivered;
    const char* refusal =
        ProgramPublisher::refusal(c.installed ? &*c.installed : nullptr, delivered);
    if (c.refusal == TAKEN) {
        EXPECT_EQ(nullptr, refusal) << refusal;
    } else {
        ASSERT_NE(nullptr, refusal);
        EXPECT_EQ(std::string(c.refusal), refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramPublisherTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
