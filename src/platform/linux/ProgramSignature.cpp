// Only Linux code. The kernel starts an ELF program without looking for a signature, and nothing
// in it carries one that the system checks: every program here is not signed.
#include "platform/ProgramSignature.h"

namespace platform {

bool readProgramSigner(const char*, SignerCertificate*) {
    return false;
}

SignatureReport verifyProgramSignature(const char*) {
    return SignatureReport();
}

}  // namespace platform
