// Only Win32 code.
#include "platform/ProgramSignature.h"

#include <windows.h>
// After windows.h, which they need.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "platform/win32/Support.h"

namespace platform {

namespace {

// The functions of WINTRUST and CRYPT32, which the program does not import: loaded from the
// system folder when first needed. Null where one cannot be had.
struct TrustFunctions {
    decltype(&WinVerifyTrust) verify =
        systemFunction<decltype(&WinVerifyTrust)>("wintrust.dll", "WinVerifyTrust");
    decltype(&WTHelperProvDataFromStateData) providerData =
        systemFunction<decltype(&WTHelperProvDataFromStateData)>("wintrust.dll",
                                                                 "WTHelperProvDataFromStateData");
    decltype(&WTHelperGetProvSignerFromChain) signer =
        systemFunction<decltype(&WTHelperGetProvSignerFromChain)>("wintrust.dll",
                                                                  "WTHelperGetProvSignerFromChain");
    decltype(&WTHelperGetProvCertFromChain) certificate =
        systemFunction<decltype(&WTHelperGetProvCertFromChain)>("wintrust.dll",
                                                                "WTHelperGetProvCertFromChain");
    bool loaded() const { return verify && providerData && signer && certificate; }
};

struct CryptFunctions {
    decltype(&CryptQueryObject) queryObject =
        systemFunction<decltype(&CryptQueryObject)>("crypt32.dll", "CryptQueryObject");
    decltype(&CryptMsgGetParam) messageParameter =
        systemFunction<decltype(&CryptMsgGetParam)>("crypt32.dll", "CryptMsgGetParam");
    decltype(&CryptMsgClose) closeMessage =
        systemFunction<decltype(&CryptMsgClose)>("crypt32.dll", "CryptMsgClose");
    decltype(&CertFindCertificateInStore) findCertificate =
        systemFunction<decltype(&CertFindCertificateInStore)>("crypt32.dll",
                                                              "CertFindCertificateInStore");
    decltype(&CertFreeCertificateContext) freeCertificate =
        systemFunction<decltype(&CertFreeCertificateContext)>("crypt32.dll",
                                                              "CertFreeCertificateContext");
    decltype(&CertCloseStore) closeStore =
        systemFunction<decltype(&CertCloseStore)>("crypt32.dll", "CertCloseStore");
    bool loaded() const {
        return queryObject && messageParameter && closeMessage && findCertificate &&
               freeCertificate && closeStore;
    }
};

// The path in UTF-16, as the file functions take the program's narrow paths; empty when it
// cannot be converted.
std::wstring widePath(const char* path) {
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    int length = MultiByteToWideChar(codePage, 0, path, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, 0, path, -1, &wide[0], length) != length) {
        return std::wstring();
    }
    wide.resize(static_cast<std::size_t>(length) - 1);
    return wide;
}

SignerCertificate signerOf(PCCERT_CONTEXT certificate) {
    SignerCertificate signer;
    const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    signer.subject.assign(reinterpret_cast<const char*>(subject.pbData), subject.cbData);
    signer.encoded.assign(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                          certificate->cbCertEncoded);
    return signer;
}

SignatureCheck checkOf(LONG answer) {
    switch (static_cast<HRESULT>(answer)) {
        case ERROR_SUCCESS:
            return SignatureCheck::Valid;
        // No signature, or a file of a form that carries none (no program).
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
            return SignatureCheck::NotSigned;
        // The chain's faults are judged after the program's hash has been found to match the
        // signed one: a program changed after signing is TRUST_E_BAD_DIGEST whatever its chain.
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_UNTRUSTEDTESTROOT:
        case CERT_E_CHAINING:
            return SignatureCheck::RootNotTrusted;
        default:
            return SignatureCheck::Invalid;
    }
}

}  // namespace

bool readProgramSigner(const char* path, SignerCertificate* signer) {
    static const CryptFunctions crypt;
    if (!crypt.loaded()) return false;
    const std::wstring wide = widePath(path);
    if (wide.empty()) return false;
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    if (!crypt.queryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(),
                           CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                           CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store,
                           &message, nullptr)) {
        return false;
    }
    // The first signer's issuer and serial number, which name its certificate in the
    // signature's own store.
    bool found = false;
    DWORD size = 0;
    if (crypt.messageParameter(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) &&
        size != 0) {
        std::vector<unsigned char> info(size);
        if (crypt.messageParameter(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
            PCCERT_CONTEXT certificate =
                crypt.findCertificate(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                      CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
            if (certificate != nullptr) {
                *signer = signerOf(certificate);
                crypt.freeCertificate(certificate);
                found = true;
            }
        }
    }
    crypt.closeMessage(message);
    crypt.closeStore(store, 0);
    return found;
}

SignatureReport verifyProgramSignature(const char* path) {
    static const TrustFunctions trust;
    SignatureReport report;
    const std::wstring wide = widePath(path);
    if (!trust.loaded() || wide.empty()) {
        // Nothing can be verified: nothing is taken for valid.
        report.check = SignatureCheck::Invalid;
        return report;
    }
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // The verification's state is kept until the close below, for the signer's certificate.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwUIContext = WTD_UICONTEXT_EXECUTE;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: there is no interactive user, and the provider asks no one.
    HWND noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
    report.check = checkOf(trust.verify(noUser, &action, &data));
    if (report.check == SignatureCheck::Valid || report.check == SignatureCheck::RootNotTrusted) {
        CRYPT_PROVIDER_DATA* provider = trust.providerData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider != nullptr ? trust.signer(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate =
            signer != nullptr ? trust.certificate(signer, 0) : nullptr;
        if (certificate != nullptr && certificate->pCert != nullptr) {
            report.signer = signerOf(certificate->pCert);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    trust.verify(noUser, &action, &data);
    return report;
}

}  // namespace platform
