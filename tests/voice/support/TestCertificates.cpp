/*
 * Builds EC P-256 keys and X.509 v3 certificates with OpenSSL, DER-encoded for tests, and stores
 * them as identities, certificates or keys in the simulated keychain through SecItemAdd.
 * makeCertificate does the signing for both makeSelfSigned and makeIssued, which differ only in
 * which key signs. Failures are reported through gtest expectations while an empty or partly built
 * value is still returned.
 */
#include "tests/voice/support/TestCertificates.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace krtest {
namespace {

ios::CFData pkcs8(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* out = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
    PKCS8_PRIV_KEY_INFO_free(info);
    // On an encoding failure the result is empty CFData.
    if (length <= 0) return {};
    ios::CFData der(out, out + length);
    OPENSSL_free(out);
    return der;
}

void setCommonName(X509_NAME* name, const std::string& commonName) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
}

// Converts hours to the seconds offset X509_gmtime_adj takes. For example, -1 h gives -3600, so
// notBefore lies one hour in the past, and 48 h gives 172800.
long seconds(std::chrono::hours hours) { return static_cast<long>(hours.count() * 3600); }

ios::CFData add(ios::SecItemAddRequest request) {
    ios::CFData ref;
    const ios::OSStatus status = ios::SecItemAdd(request, &ref);
    EXPECT_EQ(status, ios::errSecSuccess);
    // A failed add is recorded as a test failure and returns empty CFData instead of the
    // reference.
    return status == ios::errSecSuccess ? ref : ios::CFData{};
}

}  // namespace

TestKey makeKey() {
    EVP_PKEY* raw = EVP_EC_gen("P-256");
    TestKey key;
    key.pkey.reset(raw, EVP_PKEY_free);
    key.der = pkcs8(raw);
    return key;
}

TestCertificate makeCertificate(const std::string& subject, const std::string& issuer, const TestKey& subjectKey,
                                const TestKey& signingKey, std::chrono::hours notBefore,
                                std::chrono::hours notAfter, bool isCa) {
    // A process-wide counter gives each certificate built in the process a distinct serial,
    // starting at 1.
    static long serial = 1;
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    // Version field 2 means X.509 v3, which the extension below needs.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), seconds(notBefore));
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), seconds(notAfter));
    X509_set_pubkey(x509.get(), subjectKey.pkey.get());
    setCommonName(X509_get_subject_name(x509.get()), subject);
    setCommonName(X509_get_issuer_name(x509.get()), issuer);
    if (isCa) {
        // CA certificates get a critical basicConstraints extension with CA:TRUE. Others get no
        // extension at all.
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(x509.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    EXPECT_GT(X509_sign(x509.get(), signingKey.pkey.get(), EVP_sha256()), 0);
    unsigned char* out = nullptr;
    const int length = i2d_X509(x509.get(), &out);
    TestCertificate certificate;
    // If DER encoding fails, der stays empty but the certificate is still returned with its key.
    if (length > 0) certificate.der.assign(out, out + length);
    OPENSSL_free(out);
    certificate.key = subjectKey;
    return certificate;
}

TestCertificate makeSelfSigned(const std::string& subject) {
    const TestKey key = makeKey();
    return makeCertificate(subject, subject, key, key, std::chrono::hours(-1), std::chrono::hours(48), true);
}

TestCertificate makeIssued(const std::string& subject, const std::string& issuerName, const TestCertificate& issuer,
                           bool isCa) {
    // A fresh key is made for the subject and signed with the issuer's key. issuerName is written
    // as given and is not read from issuer.
    return makeCertificate(subject, issuerName, makeKey(), issuer.key, std::chrono::hours(-1), std::chrono::hours(48),
                           isCa);
}

ios::CFData addIdentity(const TestCertificate& certificate) {
    // An identity carries both the certificate DER and its key's PKCS#8 DER. The two functions
    // below each pass only one of them.
    return add({ios::SecItemClass::Identity, certificate.der, certificate.key.der});
}

ios::CFData addCertificate(const TestCertificate& certificate) {
    return add({ios::SecItemClass::Certificate, certificate.der, {}});
}

ios::CFData addKey(const TestKey& key) { return add({ios::SecItemClass::Key, {}, key.der}); }

}  // namespace krtest
