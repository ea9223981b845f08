// The client certificate of the voice connection, over the platform's
// keychain (platform/ios/Security.h): loads, deletes and formats
// certificates and keeps the choice of the default client certificate.
//
// The default certificate is recorded in the user defaults (standard store)
// under "DefaultCertificate" as the keychain's persistent reference to an
// identity (a certificate with its private key) or to a certificate. Only
// setDefaultCertificateByPersistentRef writes it, and the launcher itself
// never calls that; while the key is absent the voice connection presents no
// client certificate.
//
// Class operations only, no state. Keychain failures are not reported beyond
// the results below. Any thread.
#pragma once

#include <optional>
#include <string>

#include "mumble/Certificate.h"
#include "platform/ios/Security.h"

class MUCertificateController {
public:
    MUCertificateController() = delete;

    static constexpr const char* DEFAULT_CERTIFICATE_KEY = "DefaultCertificate";

    // The certificate object of the identity (with its private key) or the
    // certificate (without) that `ref` names; none for an unknown reference,
    // any other kind of item, or a keychain failure.
    static std::optional<mumble::Certificate> certificateWithPersistentRef(const ios::CFData& ref);
    // The same for a keychain item in hand (an entry of a certificate chain).
    static std::optional<mumble::Certificate> certificateWithItem(const ios::SecItemRef& item);

    // A hex digest as colon-separated pairs: "AABBCCDD" -> "AA:BB:CC:DD";
    // an odd length leaves the last three together ("ABCDE" -> "AB:CDE").
    static std::string fingerprintFromHexString(const std::string& hex);

    // Deletes the item that `ref` names; the keychain's status (0 on success).
    static ios::OSStatus deleteCertificateWithPersistentRef(const ios::CFData& ref);

    // certificateWithPersistentRef of the default certificate; none when
    // there is none.
    static std::optional<mumble::Certificate> defaultCertificate();
    // Records `ref` as the default certificate (persistent).
    static void setDefaultCertificateByPersistentRef(const ios::CFData& ref);
};
