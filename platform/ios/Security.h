// Stand-in for the Security framework's keychain on the simulated iOS device
// (see Simulator.h): the item calls the voice client certificate needs
// (SecItemCopyMatching, SecItemDelete, SecIdentityCopyCertificate,
// SecIdentityCopyPrivateKey, SecCertificateCopyData) and SecItemAdd to put
// items in. It is not the platform's keychain: a small store written from
// what the launcher expects of it, over OpenSSL.
//
// The store holds three kinds of items, each with a persistent reference
// (16 random bytes, stable across processes):
//  - certificates (X.509, DER), queryable by subject;
//  - private keys (DER, PKCS#1 or PKCS#8);
//  - identities: a certificate with its private key. Adding an identity adds
//    the certificate and the key as items of their own, as the platform does;
//    deleting it deletes them too.
// Queries and dictionaries are typed structures here instead of the
// platform's dictionaries; the field comments name the platform's keys.
//
// The store is the file <sandbox>/Library/Keychains/keychain.json, read on
// every call and replaced atomically on every change. Unlike the platform's
// keychain, it is not encrypted: private keys are protected only by the
// file's permissions (0600, owner only), like key files in a home folder.
// Keep it to test and development devices.
//
// A reference (SecItemRef) is a snapshot of the item it was returned for:
// it keeps the item's data after the item was deleted, but queries by that
// reference then find nothing.
//
// Threads: every call is thread safe (one lock for the store).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ios {

using OSStatus = std::int32_t;
using CFData = std::vector<std::uint8_t>;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDecode = -26275;

enum class SecItemClass { Identity, Certificate, Key };  // kSecClassIdentity, ...

// An item of the store as a reference (SecIdentityRef, SecCertificateRef,
// SecKeyRef); see SecItemRef.
struct SecItem {
    SecItemClass itemClass = SecItemClass::Certificate;
    CFData persistentRef;
    // Certificates and identities: the certificate (DER) and its item's
    // persistent reference. Keys and identities: the key (DER) and its item's.
    CFData certificate;
    CFData certificateRef;
    CFData key;
    CFData keyRef;
};
using SecItemRef = std::shared_ptr<const SecItem>;
using SecIdentityRef = SecItemRef;
using SecCertificateRef = SecItemRef;
using SecKeyRef = SecItemRef;

enum class SecMatchLimit { One, All };  // kSecMatchLimitOne, kSecMatchLimitAll

struct SecItemQuery {
    std::optional<SecItemClass> itemClass;  // kSecClass; none: any class
    std::optional<CFData> persistentRef;    // kSecValuePersistentRef
    SecItemRef valueRef;                    // kSecValueRef; null: any item
    std::optional<CFData> subject;          // kSecAttrSubject (DER of the name)
    bool returnRef = false;                 // kSecReturnRef
    bool returnAttributes = false;          // kSecReturnAttributes
    bool returnData = false;                // kSecReturnData
    bool returnPersistentRef = false;       // kSecReturnPersistentRef
    SecMatchLimit matchLimit = SecMatchLimit::One;  // kSecMatchLimit
};

// kSecReturnAttributes: certificates and identities have a subject, an
// issuer (DER of the names) and a label (the subject's common name).
struct SecItemAttributes {
    SecItemClass itemClass = SecItemClass::Certificate;
    CFData subject;
    CFData issuer;
    std::string label;
};

// One match; only what the query asked for is set.
struct SecItemMatch {
    SecItemRef ref;
    std::optional<SecItemAttributes> attributes;
    std::optional<CFData> data;  // certificates: the DER; keys: the key's DER; identities: none
    std::optional<CFData> persistentRef;
};

// What SecItemAdd puts in: a certificate (certificate), a key (key), or an
// identity (both; the key must belong to the certificate).
struct SecItemAddRequest {
    SecItemClass itemClass = SecItemClass::Certificate;
    CFData certificate;
    CFData key;
};

// Items in the order they were added. errSecItemNotFound when nothing
// matches; `result` (may be null) receives one match, or all with
// SecMatchLimit::All.
OSStatus SecItemCopyMatching(const SecItemQuery& query, std::vector<SecItemMatch>* result);
// Deletes every matching item (an identity with its certificate and key; a
// certificate or key with the identities built on it).
OSStatus SecItemDelete(const SecItemQuery& query);
// errSecDuplicateItem when the store holds the same item already (then
// `persistentRef`, if given, receives the existing item's reference).
OSStatus SecItemAdd(const SecItemAddRequest& request, CFData* persistentRef);

OSStatus SecIdentityCopyCertificate(const SecIdentityRef& identity, SecCertificateRef* certificate);
OSStatus SecIdentityCopyPrivateKey(const SecIdentityRef& identity, SecKeyRef* key);
// The certificate's DER; none when `certificate` is not a certificate.
std::optional<CFData> SecCertificateCopyData(const SecCertificateRef& certificate);

// The store's file in the current sandbox.
std::string SecKeychainPath();

}  // namespace ios
