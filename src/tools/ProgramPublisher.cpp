/*
 * Compares who signed a delivered program with who signed the installed one. fileRefusal gathers
 * both signatures from the files and hands them to refusal, which opens no file and makes the
 * decision.
 */
#include "tools/ProgramPublisher.h"

namespace {

const char* const NOT_SIGNED = "brak podpisu";
const char* const INVALID = "podpis niewazny";
const char* const OTHER_PUBLISHER = "inny wydawca";

}  // namespace

const char* ProgramPublisher::refusal(const platform::SignerCertificate* installed,
                                      const platform::SignatureReport& delivered) {
    using platform::SignatureCheck;
    if (installed == nullptr) return nullptr;
    switch (delivered.check) {
        case SignatureCheck::NotSigned:
            return NOT_SIGNED;
        case SignatureCheck::Invalid:
            return INVALID;
        case SignatureCheck::Valid:
            // A signer that could not be read names no publisher.
            if (delivered.signer.subject.empty() ||
                delivered.signer.subject != installed->subject) {
                return OTHER_PUBLISHER;
            }
            return nullptr;
        case SignatureCheck::RootNotTrusted:
            // Two empty encodings would compare equal, so a certificate that was not read is
            // refused before the comparison.
            if (delivered.signer.encoded.empty() ||
                delivered.signer.encoded != installed->encoded) {
                return OTHER_PUBLISHER;
            }
            return nullptr;
    }
    // Reached only by a check value outside the four cases, which is refused like an invalid
    // signature.
    return INVALID;
}

const char* ProgramPublisher::fileRefusal(const char* installedPath, const char* deliveredPath) {
    platform::SignerCertificate installed;
    // Leaving here means refusal never gets an unfilled signer.
    if (!platform::readProgramSigner(installedPath, &installed)) return nullptr;
    return refusal(&installed, platform::verifyProgramSignature(deliveredPath));
}
