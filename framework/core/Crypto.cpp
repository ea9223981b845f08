/*
 * Wraps OpenSSL for message digests, AES-CBC encryption, hex digests and Ed25519 keys and
 * signatures, turning each OpenSSL failure into a Crypto Status. EvpDigest keeps one EVP context
 * per object, with the algorithm fetched by name at construction; reset() must come before
 * update() and finish(), and digestHex() runs that order for sha256Hex and md5Hex. aesCbcEncrypt
 * and aesCbcDecrypt share runCipher, which picks the AES variant from the key length and checks
 * sizes before calling OpenSSL. The Ed25519 functions move keys between PEM text and raw 32-byte
 * public keys through memory BIOs, each OpenSSL object owned by a unique_ptr with its matching
 * free function.
 */
#include "framework/core/Crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <cstdint>
#include <string>

#include "framework/core/Text.h"

// Owns the EVP context and the fetched algorithm; both OpenSSL free functions accept null, so a
// failed allocation or fetch is still cleaned up by the destructor.
struct EvpDigest::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD* md = nullptr;
    std::string name;
    ~Context() {
        EVP_MD_free(md);
        EVP_MD_CTX_free(ctx);
    }
};

// A failed fetch (an unknown name or no provider) leaves md null; the constructor reports nothing,
// and the first reset() fails instead.
EvpDigest::EvpDigest(const char* algorithm) : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_fetch(nullptr, algorithm, nullptr);
    context_->name = algorithm;
}
EvpDigest::~EvpDigest() = default;

fw::Status EvpDigest::reset() {
    // Checks both pointers before calling OpenSSL, so an object whose context or algorithm could
    // not be made fails here with a readable message.
    if (context_->ctx == nullptr || context_->md == nullptr ||
        EVP_DigestInit_ex(context_->ctx, context_->md, nullptr) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto,
                                   context_->name + ": cannot start a digest");
    }
    return fw::Status::ok();
}

fw::Status EvpDigest::update(const void* data, std::size_t size) {
    // Adds the bytes to the running digest; it relies on a successful reset() beforehand.
    if (EVP_DigestUpdate(context_->ctx, data, size) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto,
                                   context_->name + ": cannot update the digest");
    }
    return fw::Status::ok();
}

fw::Result<std::vector<std::uint8_t>> EvpDigest::finish() {
    // Sized for the largest digest OpenSSL supports, then trimmed to the length it reports: 16
    // bytes for MD5, 32 for SHA-256.
    std::vector<std::uint8_t> bytes(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->ctx, bytes.data(), &size) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto,
                                   context_->name + ": cannot finish the digest");
    }
    bytes.resize(size);
    return bytes;
}

namespace fw {

namespace {

// The AES block size in bytes; it is also the required IV length and the most that padding can
// add.
constexpr std::size_t BLOCK_SIZE = 16;

// The AES variant follows from the key size alone; any size other than 16, 24 or 32 bytes gives
// null, and runCipher then fails.
const EVP_CIPHER* cipherForKey(std::size_t keySize) {
    switch (keySize) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

fw::Result<std::vector<std::uint8_t>> runCipher(bool encrypting,
                                                std::span<const std::uint8_t> input,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector) {
    const EVP_CIPHER* cipher = cipherForKey(key.size());
    if (cipher == nullptr) {
        return fw::Status::failure(
            fw::ErrorKind::Crypto,
            "Invalid AES key length: " + std::to_string(key.size()) + " bytes");
    }
    // All size checks come before any OpenSSL call, so a wrong key or IV size is reported with its
    // own message.
    if (initialVector.size() != BLOCK_SIZE) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "Wrong IV length: must be 16 bytes long");
    }
    // Decryption needs whole blocks: 33 bytes are rejected, 32 pass. Encryption takes any length,
    // since the padding completes the last block.
    if (!encrypting && input.size() % BLOCK_SIZE != 0) {
        return fw::Status::failure(
            fw::ErrorKind::Crypto,
            "Input length must be multiple of 16 when decrypting with padded cipher");
    }
    // EVP_CipherUpdate takes an int length and the output gets one extra block, so the input is
    // capped one block below INT32_MAX to keep both in range.
    if (input.size() > static_cast<std::size_t>(INT32_MAX) - BLOCK_SIZE) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "Input too long");
    }
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) return fw::Status::failure(fw::ErrorKind::Crypto, "no cipher context available");
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), initialVector.data(),
                          encrypting ? 1 : 0) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "cipher not available");
    }
    // One extra block covers the padding: encrypting 20 bytes writes 16 in update and 16 in final,
    // 32 in all; encrypting 32 bytes adds a whole padding block, 48 in all.
    std::vector<std::uint8_t> output(input.size() + BLOCK_SIZE);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return fw::Status::failure(fw::ErrorKind::Crypto, "cipher update failed");
    }
    int finalWritten = 0;
    // When decrypting, a failure here means the last block's padding did not check, hence the
    // separate message.
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1) {
        return fw::Status::failure(
            fw::ErrorKind::Crypto,
            encrypting ? "cipher final failed" : "Given final block not properly padded");
    }
    // Trims to what OpenSSL wrote: decrypting 32 bytes whose last block holds 16 bytes of padding
    // leaves 16 bytes.
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

}  // namespace

Result<std::vector<std::uint8_t>> aesCbcEncrypt(std::span<const std::uint8_t> plainText,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector) {
    return runCipher(true, plainText, key, initialVector);
}

Result<std::vector<std::uint8_t>> aesCbcDecrypt(std::span<const std::uint8_t> cipherText,
                                                std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> initialVector) {
    return runCipher(false, cipherText, key, initialVector);
}

namespace {

// Runs reset, update and finish in that order and returns the first failure; the finished bytes
// are turned into hex text by toHex.
Result<std::string> digestHex(MessageDigest& digest, std::span<const std::uint8_t> data) {
    KR_TRY(digest.reset());
    KR_TRY(digest.update(data.data(), data.size()));
    KR_TRY_ASSIGN(const std::vector<std::uint8_t> bytes, digest.finish());
    return toHex(bytes);
}

}  // namespace

Result<std::string> sha256Hex(std::span<const std::uint8_t> data) {
    Sha256Digest digest;
    return digestHex(digest, data);
}

Result<std::string> md5Hex(std::span<const std::uint8_t> data) {
    Md5Digest digest;
    return digestHex(digest, data);
}

namespace {

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using SignContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Any PEM that cannot be parsed or that holds a key of another type gives the same single failure.
Result<PrivateKey> readPrivateKey(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    PrivateKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                   &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        return Status::failure(ErrorKind::Crypto, "not an Ed25519 private key in PEM");
    }
    return key;
}

// An Ed25519 public key is 32 bytes; any other reported size counts as a failure.
Result<std::vector<std::uint8_t>> rawPublicKey(EVP_PKEY* key) {
    std::vector<std::uint8_t> raw(32);
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != 32) {
        return Status::failure(ErrorKind::Crypto, "cannot read the Ed25519 public key");
    }
    return raw;
}

}  // namespace

Result<Ed25519KeyPair> ed25519Generate() {
    // The new key is written out as PEM with no cipher and no passphrase.
    PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) return Status::failure(ErrorKind::Crypto, "cannot make an Ed25519 key");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        return Status::failure(ErrorKind::Crypto, "cannot write the Ed25519 key");
    }
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the text is copied into privatePem before bio
    // is freed on return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    Ed25519KeyPair pair;
    pair.privatePem.assign(data, static_cast<std::size_t>(length));
    KR_TRY_ASSIGN(pair.publicKey, rawPublicKey(key.get()));
    return pair;
}

Result<std::vector<std::uint8_t>> ed25519PublicKey(std::string_view privatePem) {
    KR_TRY_ASSIGN(PrivateKey key, readPrivateKey(privatePem));
    return rawPublicKey(key.get());
}

Result<std::vector<std::uint8_t>> ed25519Sign(std::string_view privatePem,
                                              std::span<const std::uint8_t> message) {
    KR_TRY_ASSIGN(PrivateKey key, readPrivateKey(privatePem));
    SignContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::vector<std::uint8_t> signature(64);
    std::size_t size = signature.size();
    // Ed25519 signs the message itself, so no digest is passed to the init call; a failure in any
    // step, or a signature that is not 64 bytes, gives the one failure.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) !=
            1 ||
        size != 64) {
        return Status::failure(ErrorKind::Crypto, "cannot sign with the Ed25519 key");
    }
    return signature;
}

bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    // The size checks come first; a key that cannot be built or a failed verify also gives false,
    // so false does not tell a bad signature from bad input.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    PrivateKey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
        &EVP_PKEY_free);
    SignContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

}  // namespace fw
