/*
 * Maps keychain persistent references and items to certificate objects, formats hex digests, and
 * reads or writes the default-certificate reference in the standard user defaults. Two local
 * queries do the keychain work: one resolves a persistent reference to an item, and the other
 * fetches a key's raw bytes. certificateWithItem then parses the DER, pairing an identity's
 * certificate with its private key.
 */
#include "voice/MUCertificateController.h"

#include "platform/ios/NSUserDefaults.h"

namespace {

ios::SecItemRef itemWithPersistentRef(const ios::CFData& ref) {
    ios::SecItemQuery query;
    query.persistentRef = ref;
    query.returnRef = true;
    query.matchLimit = ios::SecMatchLimit::One;
    std::vector<ios::SecItemMatch> found;
    // An unknown reference or a failed query gives a null item, which certificateWithItem turns
    // into none.
    if (ios::SecItemCopyMatching(query, &found) != ios::errSecSuccess || found.empty()) return nullptr;
    return found.front().ref;
}

std::optional<ios::CFData> keyData(const ios::SecKeyRef& key) {
    ios::SecItemQuery query;
    query.valueRef = key;
    // Asks for the key's bytes rather than a reference, because fromDer takes those bytes
    // alongside the certificate.
    query.returnData = true;
    query.matchLimit = ios::SecMatchLimit::One;
    std::vector<ios::SecItemMatch> found;
    if (ios::SecItemCopyMatching(query, &found) != ios::errSecSuccess || found.empty()) return std::nullopt;
    return found.front().data;
}

}  // namespace

std::optional<mumble::Certificate> MUCertificateController::certificateWithPersistentRef(const ios::CFData& ref) {
    return certificateWithItem(itemWithPersistentRef(ref));
}

std::optional<mumble::Certificate> MUCertificateController::certificateWithItem(const ios::SecItemRef& item) {
    if (!item) return std::nullopt;
    if (item->itemClass == ios::SecItemClass::Identity) {
        ios::SecCertificateRef certificate;
        if (ios::SecIdentityCopyCertificate(item, &certificate) != ios::errSecSuccess) return std::nullopt;
        const auto certificateData = ios::SecCertificateCopyData(certificate);
        ios::SecKeyRef key;
        // If any step fails (copying the certificate, its DER, the private key or the key's
        // bytes), the result is none rather than a certificate without its key.
        if (!certificateData || ios::SecIdentityCopyPrivateKey(item, &key) != ios::errSecSuccess) return std::nullopt;
        const auto privateKey = keyData(key);
        if (!privateKey) return std::nullopt;
        return mumble::Certificate::fromDer(*certificateData, *privateKey);
    }
    if (item->itemClass == ios::SecItemClass::Certificate) {
        const auto data = ios::SecCertificateCopyData(item);
        if (!data) return std::nullopt;
        return mumble::Certificate::fromDer(*data);
    }
    return std::nullopt;
}

std::string MUCertificateController::fingerprintFromHexString(const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        // The i + 1 < size test suppresses the colon before a lone final character: in a
        // five-character digest it fails at i = 4, so the last three characters stay together.
        if (i > 0 && i % 2 == 0 && i + 1 < hex.size()) text.push_back(':');
        text.push_back(hex[i]);
    }
    return text;
}

ios::OSStatus MUCertificateController::deleteCertificateWithPersistentRef(const ios::CFData& ref) {
    ios::SecItemQuery query;
    query.persistentRef = ref;
    // Deletes whatever matches the reference, without checking its class, and passes the status
    // through unchanged.
    return ios::SecItemDelete(query);
}

std::optional<mumble::Certificate> MUCertificateController::defaultCertificate() {
    const auto ref = ios::NSUserDefaults::standardUserDefaults().dataForKey(DEFAULT_CERTIFICATE_KEY);
    // An absent key means no default. A stale reference goes on to certificateWithPersistentRef
    // and also yields none.
    if (!ref) return std::nullopt;
    return certificateWithPersistentRef(*ref);
}

void MUCertificateController::setDefaultCertificateByPersistentRef(const ios::CFData& ref) {
    // Stored as raw data; defaultCertificate and the connection controller's client-chain lookup
    // read it back from the same key.
    ios::NSUserDefaults::standardUserDefaults().setObject(ios::NSUserDefaults::Value(ref), DEFAULT_CERTIFICATE_KEY);
}
