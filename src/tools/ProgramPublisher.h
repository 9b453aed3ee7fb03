#pragma once
// Whether a delivered program may replace the installed one, judged by who signed them. The
// delivery reaches the installation by ways that this system does not guard (a download over
// plain HTTP, a folder that others may fill), and the run starts what it installs, often with an
// administrator's rights: a program swapped on its way must not go in over a signed one.
//
// The rule, over what the system reports of the two programs' signatures
// (platform/ProgramSignature.h):
// - An installed program that carries no signature, or none whose signer can be read, relied on
//   no signature: the delivery goes in whatever it carries. So does every delivery on a system
//   whose programs carry no signature (Linux).
// - Over a signed program, a delivery goes in only with a valid signature whose signer's
//   certificate has the installed signer's subject, the whole distinguished name byte for byte
//   (as Windows compares the publishers of a packaged application's updates): a renewed
//   certificate of the same publisher, with a new key, is taken.
// - Where the system reports only that the delivery's chain ends at a root that it does not
//   trust, the delivery goes in only when its signer's certificate is the installed signer's
//   certificate, byte for byte: a publisher that signs under a root of its own keeps updating,
//   while a certificate with a copied subject under another root does not.
// - Everything else is refused: a delivery without a signature ("brak podpisu"), one whose
//   signature the system does not take, or that was changed after it was signed ("podpis
//   niewazny"), and one signed by another subject ("inny wydawca").
// What the rule cannot see: a publisher's own key in other hands signs as the publisher, and an
// installation that was never signed takes any delivery.
#include "platform/ProgramSignature.h"

class ProgramPublisher {
  public:
    // Why the delivered program may not replace the installed one, as a short phrase for the
    // log ("brak podpisu", "podpis niewazny", "inny wydawca"), or null when it may. installed is
    // the installed program's signer, null when it carries no signature whose signer can be read.
    static const char* refusal(const platform::SignerCertificate* installed,
                               const platform::SignatureReport& delivered);
    // The same for the files at installedPath and deliveredPath (the system's form). The
    // installed program's signer is only read; the delivery is verified, and hashed, only when
    // the installed program is signed. An installed program that is not there carries no
    // signature.
    static const char* fileRefusal(const char* installedPath, const char* deliveredPath);
};
