#pragma once
// Who signed a program, as the system reads and verifies the signature that the program carries:
// on Windows its Authenticode signature. ELF programs carry no signature that the system checks
// when it starts them, so the Linux back end reads none: every program there is not signed.
#include <string>

namespace platform {

// The certificate that signed a program: its subject (the whole distinguished name, as the
// certificate encodes it) and the whole certificate, both in their DER bytes. Both are empty
// when there is none.
struct SignerCertificate {
    std::string subject;
    std::string encoded;
};

// What the system's verification says of a program's signature.
enum class SignatureCheck {
    // The program carries no signature.
    NotSigned,
    // The signature is valid: it covers the program's bytes as they are, and its chain ends at a
    // root that the system trusts.
    Valid,
    // The signature covers the program's bytes as they are, and the one fault that the system
    // reports is its chain: it ends at a root that the system does not trust, or reaches none
    // (CERT_E_UNTRUSTEDROOT, CERT_E_UNTRUSTEDTESTROOT, CERT_E_CHAINING).
    RootNotTrusted,
    // Anything else: a signature that cannot be read, a program changed after it was signed, a
    // certificate that has expired, been revoked or is not for code, a verification that failed.
    Invalid,
};

struct SignatureReport {
    SignatureCheck check = SignatureCheck::NotSigned;
    // The signer, when check is Valid or RootNotTrusted.
    SignerCertificate signer;
};

// CryptQueryObject over the file, for an embedded PKCS #7 signature, and the signer's
// certificate from it: who signed the program at path (the system's form of the path), without
// verifying the signature (neither the program's hash nor the chain). True with *signer filled
// when the program carries a signature whose signer's certificate is in it; false for a program
// without one, one whose signature cannot be read, a file that cannot be read, and for every
// program elsewhere.
bool readProgramSigner(const char* path, SignerCertificate* signer);

// WinVerifyTrust with WINTRUST_ACTION_GENERIC_VERIFY_V2 over the program at path: no user
// interface, no revocation check, and no retrieval but from the system's cache, so that the
// verification never waits on the network. It reads the whole program once, to hash it.
// Elsewhere NotSigned for every program.
SignatureReport verifyProgramSignature(const char* path);

}  // namespace platform
