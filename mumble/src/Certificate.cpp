/*
 * Wraps an OpenSSL X509 certificate and optional private key behind a shared, immutable Data
 * block, so copies of a Certificate all point at one parsed object. Certificates come in as DER or
 * PEM. PEM input is re-encoded to DER and passed through fromDer, so both paths share one set of
 * checks and keep the exact DER bytes. Accessors read names, validity dates, a SHA-1 fingerprint
 * and signature checks straight from the parsed X509. The native getters hand out the raw OpenSSL
 * pointers for use by the TLS layer.
 */
#include "mumble/Certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

namespace mumble {

// Data is created only by fromDer and then held as shared_ptr<const Data>, so the X509 and key are
// freed once, when the last Certificate sharing them goes away.
struct Certificate::Data {
    Bytes der;
    X509* x509 = nullptr;
    EVP_PKEY* key = nullptr;
    // X509_free and EVP_PKEY_free accept null. A Data left half-filled by a failed parse is
    // therefore released without extra checks.
    ~Data() {
        X509_free(x509);
        EVP_PKEY_free(key);
    }
};

namespace {

// Renders a name in RFC 2253 form through a memory BIO. ESC_MSB is cleared so UTF-8 bytes stay as
// they are instead of being escaped. Returns an empty string on a null name or a BIO allocation
// failure.
std::string nameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, size > 0 ? static_cast<size_t>(size) : 0);
    BIO_free(bio);
    return text;
}

// Converts an ASN1 time to a UTC struct tm and reads it back with timegm, so no local time zone is
// applied. A null or unparsable time yields the clock's epoch, not an error.
std::chrono::system_clock::time_point timeOf(const ASN1_TIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

}  // namespace

Certificate::Certificate(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

std::optional<Certificate> Certificate::fromDer(const Bytes& der, const std::optional<Bytes>& keyDer) {
    auto data = std::make_shared<Data>();
    const unsigned char* p = der.data();
    data->x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // The whole buffer must be consumed. Trailing bytes after the certificate make the input fail
    // rather than being ignored.
    if (data->x509 == nullptr || p != der.data() + der.size()) return std::nullopt;
    data->der = der;
    if (keyDer) {
        const unsigned char* k = keyDer->data();
        data->key = d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(keyDer->size()));
        // A key that does not parse rejects the whole certificate, even when the certificate part
        // was valid.
        if (data->key == nullptr) return std::nullopt;
    }
    return Certificate(std::move(data));
}

std::optional<Certificate> Certificate::fromPem(const std::string& pem, const std::string& keyPem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return std::nullopt;
    // Only the first certificate in the PEM text is read. Any later certificates in the same text
    // are ignored.
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (x509 == nullptr) return std::nullopt;
    unsigned char* out = nullptr;
    int length = i2d_X509(x509, &out);
    X509_free(x509);
    if (length <= 0) return std::nullopt;
    Bytes der(out, out + length);
    OPENSSL_free(out);

    std::optional<Bytes> keyDer;
    // An empty keyPem means no private key. A non-empty one that fails to parse makes the whole
    // call return nullopt.
    if (!keyPem.empty()) {
        BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
        if (keyBio == nullptr) return std::nullopt;
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        if (key == nullptr) return std::nullopt;
        unsigned char* keyOut = nullptr;
        int keyLength = i2d_PrivateKey(key, &keyOut);
        EVP_PKEY_free(key);
        if (keyLength <= 0) return std::nullopt;
        keyDer = Bytes(keyOut, keyOut + keyLength);
        OPENSSL_free(keyOut);
    }
    return fromDer(der, keyDer);
}

bool Certificate::isValidOnDate(std::chrono::system_clock::time_point when) const {
    // Both bounds are exclusive: a time exactly equal to notBefore or notAfter counts as invalid.
    // A date that failed to parse becomes the epoch and skews this check.
    return notBefore() < when && when < notAfter();
}

// Checks only the signature against the issuer's public key. Names, dates and CA flags are not
// compared. Returns false when the issuer has no usable public key.
bool Certificate::isSignedBy(const Certificate& issuer) const {
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer.data_->x509);
    return issuerKey != nullptr && X509_verify(data_->x509, issuerKey) == 1;
}

std::string Certificate::subjectName() const { return nameText(X509_get_subject_name(data_->x509)); }
std::string Certificate::issuerName() const { return nameText(X509_get_issuer_name(data_->x509)); }

std::string Certificate::commonName() const {
    char buffer[256] = {};
    int length = X509_NAME_get_text_by_NID(X509_get_subject_name(data_->x509), NID_commonName, buffer,
                                           sizeof buffer);
    // The text is limited to what fits in the 256-byte buffer. An absent common name gives an
    // empty string.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::chrono::system_clock::time_point Certificate::notBefore() const {
    return timeOf(X509_get0_notBefore(data_->x509));
}

std::chrono::system_clock::time_point Certificate::notAfter() const {
    return timeOf(X509_get0_notAfter(data_->x509));
}

const Certificate::Bytes& Certificate::der() const { return data_->der; }

// Hashes the stored DER bytes and returns lowercase hex, two characters per digest byte. For
// example, byte 0xA3 gives index 10 and then 3, so "a3". A SHA-1 digest gives 40 characters. A
// digest failure returns an empty string.
std::string Certificate::sha1Hex() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data_->der.data(), data_->der.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

bool Certificate::hasPrivateKey() const { return data_->key != nullptr; }
// These pointers are owned by the shared Data. They stay valid only while some Certificate sharing
// it is alive, and the key pointer is null when no key was loaded.
void* Certificate::nativeCertificate() const { return data_->x509; }
void* Certificate::nativePrivateKey() const { return data_->key; }

}  // namespace mumble
