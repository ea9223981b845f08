/*
 * Keeps a keychain of identities, certificates and keys as one JSON file in the sandbox.
 * SecItemCopyMatching, SecItemDelete and SecItemAdd each take g_mutex and load the whole file into
 * a Store. They work on its item list in memory and, when something changed, save the whole list
 * back through an owner-only temporary file and a rename. Items are told apart by random
 * persistent refs. An identity holds copies of its certificate and key DER plus the refs of the
 * separate certificate and key items. OpenSSL parses the DER to check inputs and to derive
 * subject, issuer and label attributes.
 */
#include "platform/ios/Security.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "framework/core/Log.h"
#include "framework/core/Text.h"
#include "framework/core/ThreadAnnotations.h"
#include "platform/ios/Simulator.h"

namespace ios {
namespace {

constexpr const char* kTag = "Keychain";
constexpr std::size_t kPersistentRefSize = 16;

// Held across each whole load, change and save, so two calls in this process cannot interleave and
// lose each other's changes.
fw::Mutex g_mutex;  // guards the store's file

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

X509Ptr parseCertificate(const CFData& der) {
    const unsigned char* p = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 advances p past what it read. Anything left over means the input is more than one
    // certificate, and it is rejected.
    if (certificate && p != der.data() + der.size()) return nullptr;  // trailing bytes
    return certificate;
}

KeyPtr parseKey(const CFData& der) {
    const unsigned char* p = der.data();
    // The key type is detected from the DER. Unlike certificates, trailing bytes are not checked
    // here.
    return KeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

CFData nameDer(const X509_NAME* name) {
    unsigned char* out = nullptr;
    // With *out null, i2d allocates the buffer itself, and it is freed after copying. Subject
    // queries compare this DER byte for byte.
    const int length = i2d_X509_NAME(name, &out);
    if (length <= 0) return {};
    CFData data(out, out + length);
    OPENSSL_free(out);
    return data;
}

std::string commonName(const X509_NAME* name) {
    // Only the first common-name entry is used; a name without one gives an empty label.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return {};
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string toHex(const CFData& data) {
    return fw::toHex(data);
}

std::optional<CFData> fromHex(const std::string& text) {
    // Accepts only lower-case digits. Any other character or an odd length fails the whole decode,
    // while "" decodes to empty data.
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    CFData data;
    data.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        data.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return data;
}

// These names are the "class" values stored in the file; classFromName maps them back.
const char* className(SecItemClass itemClass) {
    switch (itemClass) {
        case SecItemClass::Identity: return "identity";
        case SecItemClass::Certificate: return "certificate";
        case SecItemClass::Key: return "key";
    }
    return "";
}

std::optional<SecItemClass> classFromName(const std::string& name) {
    if (name == "identity") return SecItemClass::Identity;
    if (name == "certificate") return SecItemClass::Certificate;
    if (name == "key") return SecItemClass::Key;
    return std::nullopt;
}

// Created with owner-only permissions from the start: the file holds
// private keys.
bool writeOwnerOnly(const std::string& path, const std::string& text) {
    // The 0600 mode applies only when open creates the file, so fchmod also narrows a leftover
    // temporary file that has wider permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // Interrupted writes are retried. A zero-byte write counts as failure, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    // Synced before the caller renames it, so the renamed file holds the full text.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

CFData newPersistentRef() {
    CFData ref(kPersistentRefSize);
    // Empty on failure. Both callers treat an empty ref as an I/O error.
    if (RAND_bytes(ref.data(), static_cast<int>(ref.size())) != 1) return {};
    return ref;
}

// The store's items in the order they were added. The file is read and
// written with g_mutex held.
class Store {
public:
    static std::optional<Store> load() REQUIRES(g_mutex) {
        Store store;
        std::error_code ec;
        // Only a file confirmed missing means an empty store. If the existence check itself errs,
        // the open below is tried and reports the failure.
        if (!std::filesystem::exists(SecKeychainPath(), ec) && !ec) return store;  // no file yet: an empty store
        std::ifstream in(SecKeychainPath(), std::ios::binary);
        if (!in) {
            fw::Log::error(kTag, "cannot read " + SecKeychainPath());
            return std::nullopt;
        }
        const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) {
            fw::Log::error(kTag, "unreadable store " + SecKeychainPath());
            return std::nullopt;
        }
        for (const auto& node : doc["items"]) {
            auto item = itemFromJson(node);
            // One bad item fails the whole load, so no call ever saves a store that has silently
            // lost items.
            if (!item) {
                fw::Log::error(kTag, "unreadable item in " + SecKeychainPath());
                return std::nullopt;
            }
            store.items.push_back(std::move(*item));
        }
        return store;
    }

    bool save() const REQUIRES(g_mutex) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : items) list.push_back(itemToJson(item));
        const nlohmann::json doc = {{"items", list}};
        const std::filesystem::path target(SecKeychainPath());
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        const std::string tmp = target.string() + ".tmp";
        // Goes through writeOwnerOnly rather than a stream because the text contains private keys.
        if (!writeOwnerOnly(tmp, doc.dump(1) + "\n")) {
            fw::Log::error(kTag, "cannot write " + tmp);
            std::filesystem::remove(tmp, ec);
            return false;
        }
        std::filesystem::rename(tmp, target, ec);
        if (ec) {
            fw::Log::error(kTag, "cannot replace " + target.string() + ": " + ec.message());
            std::filesystem::remove(tmp, ec);
            return false;
        }
        return true;
    }

    std::vector<SecItem> items;

private:
    static nlohmann::json itemToJson(const SecItem& item) {
        // Every item writes all five data fields. Fields its class does not use are written as
        // empty hex.
        return {{"class", className(item.itemClass)}, {"ref", toHex(item.persistentRef)},
                {"certificate", toHex(item.certificate)}, {"certificateRef", toHex(item.certificateRef)},
                {"key", toHex(item.key)}, {"keyRef", toHex(item.keyRef)}};
    }

    static std::optional<SecItem> itemFromJson(const nlohmann::json& node) {
        if (!node.is_object()) return std::nullopt;
        SecItem item;
        auto text = [&](const char* name) -> std::optional<std::string> {
            auto it = node.find(name);
            if (it == node.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto itemClass = classFromName(text("class").value_or(""));
        if (!itemClass) return std::nullopt;
        item.itemClass = *itemClass;
        const std::pair<const char*, CFData*> fields[] = {{"ref", &item.persistentRef},
                                                          {"certificate", &item.certificate},
                                                          {"certificateRef", &item.certificateRef},
                                                          {"key", &item.key},
                                                          {"keyRef", &item.keyRef}};
        for (const auto& [name, field] : fields) {
            // A missing or non-text field defaults to "x", which fromHex rejects for its odd
            // length. Absent fields therefore fail, while "" is accepted as empty data.
            auto value = fromHex(text(name).value_or("x"));
            if (!value) return std::nullopt;
            *field = std::move(*value);
        }
        // The ref is what lookups and deletes match on, so an item without one is treated as
        // unreadable.
        if (item.persistentRef.empty()) return std::nullopt;
        return item;
    }
};

// Each query field that is set narrows the match, and an unset field matches everything. valueRef
// compares persistent refs only. A subject condition fails when attributes could not be derived,
// and key items carry an empty subject.
bool matches(const SecItem& item, const SecItemQuery& query, const std::optional<SecItemAttributes>& attributes) {
    if (query.itemClass && item.itemClass != *query.itemClass) return false;
    if (query.persistentRef && item.persistentRef != *query.persistentRef) return false;
    if (query.valueRef && item.persistentRef != query.valueRef->persistentRef) return false;
    if (query.subject && (!attributes || attributes->subject != *query.subject)) return false;
    return true;
}

std::optional<SecItemAttributes> attributesOf(const SecItem& item) {
    // Key items have no certificate, so their attributes carry only the class.
    if (item.itemClass == SecItemClass::Key) return SecItemAttributes{SecItemClass::Key, {}, {}, {}};
    // A stored certificate that no longer parses yields none. That fails subject queries and
    // leaves returned attributes empty, but the item still matches other queries.
    auto certificate = parseCertificate(item.certificate);
    if (!certificate) return std::nullopt;
    SecItemAttributes attributes;
    attributes.itemClass = item.itemClass;
    attributes.subject = nameDer(X509_get_subject_name(certificate.get()));
    attributes.issuer = nameDer(X509_get_issuer_name(certificate.get()));
    attributes.label = commonName(X509_get_subject_name(certificate.get()));
    return attributes;
}

const SecItem* findBy(const std::vector<SecItem>& items, SecItemClass itemClass,
                      bool (*same)(const SecItem&, const SecItem&), const SecItem& wanted) {
    for (const auto& item : items) {
        if (item.itemClass == itemClass && same(item, wanted)) return &item;
    }
    return nullptr;
}

// Items are compared by their DER bytes, so the same certificate encoded differently counts as a
// new item.
bool sameCertificate(const SecItem& a, const SecItem& b) { return a.certificate == b.certificate; }
bool sameKey(const SecItem& a, const SecItem& b) { return a.key == b.key; }

}  // namespace

std::string SecKeychainPath() { return Simulator::sandboxRoot() + "/Library/Keychains/keychain.json"; }

OSStatus SecItemCopyMatching(const SecItemQuery& query, std::vector<SecItemMatch>* result) {
    // Cleared first, so a caller never sees stale matches after a failure.
    if (result != nullptr) result->clear();
    fw::MutexLock lock(g_mutex);
    auto store = Store::load();
    if (!store) return errSecIO;
    std::vector<SecItemMatch> found;
    for (const auto& item : store->items) {
        // Certificates are parsed only when a subject filter or the returned attributes need them.
        const auto attributes = query.subject || query.returnAttributes ? attributesOf(item) : std::nullopt;
        if (!matches(item, query, attributes)) continue;
        SecItemMatch match;
        if (query.returnRef) match.ref = std::make_shared<const SecItem>(item);
        if (query.returnAttributes) match.attributes = attributes;
        if (query.returnData) {
            // Identities return no data; only certificates and keys do.
            if (item.itemClass == SecItemClass::Certificate) match.data = item.certificate;
            if (item.itemClass == SecItemClass::Key) match.data = item.key;
        }
        if (query.returnPersistentRef) match.persistentRef = item.persistentRef;
        found.push_back(std::move(match));
        // With One, only the first match in insertion order is returned.
        if (query.matchLimit == SecMatchLimit::One) break;
    }
    if (found.empty()) return errSecItemNotFound;
    // result may be null when only existence matters; the status still tells found from not found.
    if (result != nullptr) *result = std::move(found);
    return errSecSuccess;
}

OSStatus SecItemDelete(const SecItemQuery& query) {
    fw::MutexLock lock(g_mutex);
    auto store = Store::load();
    if (!store) return errSecIO;
    // Collects the refs to remove: each matched item and, for a matched identity, its certificate
    // and key items too.
    std::vector<CFData> doomed;
    for (const auto& item : store->items) {
        const auto attributes = query.subject ? attributesOf(item) : std::nullopt;
        if (!matches(item, query, attributes)) continue;
        doomed.push_back(item.persistentRef);
        if (item.itemClass == SecItemClass::Identity) {
            doomed.push_back(item.certificateRef);
            doomed.push_back(item.keyRef);
        }
    }
    if (doomed.empty()) return errSecItemNotFound;
    auto isDoomed = [&](const CFData& ref) { return std::find(doomed.begin(), doomed.end(), ref) != doomed.end(); };
    std::erase_if(store->items, [&](const SecItem& item) {
        // An identity cannot outlive its certificate or key.
        return isDoomed(item.persistentRef) ||
               (item.itemClass == SecItemClass::Identity && (isDoomed(item.certificateRef) || isDoomed(item.keyRef)));
    });
    // Reached only when something matched, so a miss never rewrites the file.
    return store->save() ? errSecSuccess : errSecIO;
}

OSStatus SecItemAdd(const SecItemAddRequest& request, CFData* persistentRef) {
    // An identity needs both parts, a certificate only the certificate, and a key only the key.
    const bool wantsCertificate = request.itemClass != SecItemClass::Key;
    const bool wantsKey = request.itemClass != SecItemClass::Certificate;
    X509Ptr certificate;
    KeyPtr key;
    // Parsing and the key-pair check happen before g_mutex is taken, so malformed input never
    // reaches the store.
    if (wantsCertificate && !(certificate = parseCertificate(request.certificate))) return errSecDecode;
    if (wantsKey && !(key = parseKey(request.key))) return errSecDecode;
    // Only identities supply both parts. An identity whose private key does not belong to its
    // certificate is refused.
    if (certificate && key && X509_check_private_key(certificate.get(), key.get()) != 1) return errSecParam;

    fw::MutexLock lock(g_mutex);
    auto store = Store::load();
    if (!store) return errSecIO;

    SecItem wanted;
    // Parts the class does not use are left empty, so comparisons and stored items carry only the
    // relevant DER.
    wanted.certificate = wantsCertificate ? request.certificate : CFData{};
    wanted.key = wantsKey ? request.key : CFData{};
    // The certificate and key items, reused when the store holds them.
    auto ensure = [&](SecItemClass itemClass, bool (*same)(const SecItem&, const SecItem&)) -> std::optional<CFData> {
        // An existing certificate or key item with the same bytes is reused, so several identities
        // can share one item.
        if (const SecItem* existing = findBy(store->items, itemClass, same, wanted)) return existing->persistentRef;
        SecItem item;
        item.itemClass = itemClass;
        item.persistentRef = newPersistentRef();
        // Returning here leaves the in-memory changes unsaved, so the file stays as it was.
        if (item.persistentRef.empty()) return std::nullopt;
        if (itemClass == SecItemClass::Certificate) {
            item.certificate = wanted.certificate;
            item.certificateRef = item.persistentRef;
        } else {
            item.key = wanted.key;
            item.keyRef = item.persistentRef;
        }
        store->items.push_back(std::move(item));
        return store->items.back().persistentRef;
    };

    if (request.itemClass != SecItemClass::Identity) {
        // A plain certificate or key is a duplicate when its DER matches an item of the same
        // class. The existing item's ref is reported along with errSecDuplicateItem.
        auto same = request.itemClass == SecItemClass::Certificate ? &sameCertificate : &sameKey;
        if (const SecItem* existing = findBy(store->items, request.itemClass, same, wanted)) {
            if (persistentRef != nullptr) *persistentRef = existing->persistentRef;
            return errSecDuplicateItem;
        }
        auto ref = ensure(request.itemClass, same);
        if (!ref) return errSecIO;
        if (!store->save()) return errSecIO;
        if (persistentRef != nullptr) *persistentRef = *ref;
        return errSecSuccess;
    }

    // An identity is a duplicate when an identity with the same certificate exists, whatever its
    // key.
    if (const SecItem* existing = findBy(store->items, SecItemClass::Identity, &sameCertificate, wanted)) {
        if (persistentRef != nullptr) *persistentRef = existing->persistentRef;
        return errSecDuplicateItem;
    }
    auto certificateRef = ensure(SecItemClass::Certificate, &sameCertificate);
    auto keyRef = ensure(SecItemClass::Key, &sameKey);
    SecItem identity;
    identity.itemClass = SecItemClass::Identity;
    identity.persistentRef = newPersistentRef();
    // Checked after both ensure calls. Any items they added in memory are discarded because save
    // is not reached.
    if (!certificateRef || !keyRef || identity.persistentRef.empty()) return errSecIO;
    identity.certificate = wanted.certificate;
    identity.certificateRef = *certificateRef;
    identity.key = wanted.key;
    identity.keyRef = *keyRef;
    store->items.push_back(identity);
    if (!store->save()) return errSecIO;
    if (persistentRef != nullptr) *persistentRef = identity.persistentRef;
    return errSecSuccess;
}

OSStatus SecIdentityCopyCertificate(const SecIdentityRef& identity, SecCertificateRef* certificate) {
    if (!identity || identity->itemClass != SecItemClass::Identity || certificate == nullptr) return errSecParam;
    // Built from the identity's own copy of the certificate and given the certificate item's ref;
    // the store is not read.
    auto item = std::make_shared<SecItem>();
    item->itemClass = SecItemClass::Certificate;
    item->persistentRef = identity->certificateRef;
    item->certificate = identity->certificate;
    item->certificateRef = identity->certificateRef;
    *certificate = std::move(item);
    return errSecSuccess;
}

OSStatus SecIdentityCopyPrivateKey(const SecIdentityRef& identity, SecKeyRef* key) {
    if (!identity || identity->itemClass != SecItemClass::Identity || key == nullptr) return errSecParam;
    // Same construction as SecIdentityCopyCertificate, for the key half.
    auto item = std::make_shared<SecItem>();
    item->itemClass = SecItemClass::Key;
    item->persistentRef = identity->keyRef;
    item->key = identity->key;
    item->keyRef = identity->keyRef;
    *key = std::move(item);
    return errSecSuccess;
}

std::optional<CFData> SecCertificateCopyData(const SecCertificateRef& certificate) {
    // Null refs and refs of other classes give none.
    if (!certificate || certificate->itemClass != SecItemClass::Certificate) return std::nullopt;
    return certificate->certificate;
}

}  // namespace ios
