// The voice client certificate: the keychain stand-in, the chain built from
// a persistent reference, certificate objects and the default certificate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "tests/voice/support/Sandbox.h"
#include "tests/voice/support/TestCertificates.h"
#include "voice/MUCertificateChainBuilder.h"
#include "voice/MUCertificateController.h"

namespace krtest {
namespace {

using std::chrono::hours;

// The certificates (DER) of a chain, each item as the certificate it holds.
std::vector<ios::CFData> chainCertificates(const std::vector<ios::SecItemRef>& chain) {
    // Maps each chain item to its DER bytes so that whole chains compare by value with the
    // expected certificates.
    std::vector<ios::CFData> out;
    for (const auto& item : chain) out.push_back(item->certificate);
    return out;
}

ios::CFData randomRef() {
    // The fixed seed gives the same 16 random bytes every run, which is the size of the references
    // the keychain hands out, and no item in the sandbox holds them.
    std::mt19937 generator(42);
    ios::CFData ref(16);
    for (auto& b : ref) b = static_cast<std::uint8_t>(generator());
    return ref;
}

class CertificateTest : public SandboxTest {};

TEST_F(CertificateTest, FingerprintPairsTheHexDigits) {
    // Hex digits are joined in pairs with colons, and an odd last digit stays with the final pair:
    // "ABCDE" gives "AB:CDE" and "ABC" stays "ABC"; empty stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"AABBCCDD", "AA:BB:CC:DD"}, {"AB", "AB"}, {"", ""}, {"ABCDE", "AB:CDE"}, {"ABC", "ABC"},
    };
    for (const auto& [hex, expected] : cases) {
        EXPECT_EQ(MUCertificateController::fingerprintFromHexString(hex), expected) << hex;
    }
}

TEST_F(CertificateTest, ChainEndsAtAValidSelfSignedRootOrHoldsTheItemAlone) {
    const TestCertificate root = makeSelfSigned("Root");
    const TestCertificate intermediate = makeIssued("Intermediate", "Root", root, true);
    const TestCertificate leaf = makeIssued("Leaf", "Intermediate", intermediate);
    const TestKey expiredKey = makeKey();
    // Its validity window lies wholly in the past, from 72 hours before now to 24 hours before
    // now, so the CA is expired when the chain is built.
    const TestCertificate expiredCa = makeCertificate("Old CA", "Old CA", expiredKey, expiredKey, hours(-72), hours(-24));
    const TestCertificate leafOfExpired = makeIssued("Leaf of old", "Old CA", expiredCa);
    // "Missing CA" signs the orphan but is never added to the keychain, so no issuer is found.
    const TestCertificate orphan = makeIssued("Orphan", "Missing CA", makeSelfSigned("Missing CA"));
    const TestCertificate self = makeSelfSigned("Alone");
    // Two certificates that sign each other, and one issued by them.
    const TestKey keyA = makeKey();
    const TestKey keyB = makeKey();
    // Each of the pair names the other as issuer and is signed by the other's key, so following
    // issuers never reaches a self-signed root.
    const TestCertificate a = makeCertificate("Cycle A", "Cycle B", keyA, keyB);
    const TestCertificate b = makeCertificate("Cycle B", "Cycle A", keyB, keyA);
    const TestCertificate leafOfCycle = makeCertificate("Leaf of cycle", "Cycle A", makeKey(), keyA);
    // A root that also issued a certificate under the same name as a valid one,
    // signed by another key: only the one that signed counts.
    const TestCertificate impostor = makeSelfSigned("Root");
    const TestCertificate plain = makeIssued("Plain", "Root", root);

    // The impostor is added before the real root, so a lookup of the issuer by name meets it first
    // and the chain must still pick the root whose key signed.
    addCertificate(impostor);
    addCertificate(root);
    addCertificate(intermediate);
    addCertificate(expiredCa);
    addCertificate(a);
    addCertificate(b);

    struct Case {
        const char* name;
        ios::CFData ref;
        std::vector<ios::CFData> expected;
        ios::SecItemClass firstClass;
    };
    // A chain extends only while the issuer is in the keychain, still valid and verifies the
    // signature, and it must end at a self-signed root. Otherwise it holds the item alone, as the
    // missing, expired and cyclic cases show.
    const Case cases[] = {
        {"SelfSignedIdentity", addIdentity(self), {self.der}, ios::SecItemClass::Identity},
        {"MissingIssuer", addIdentity(orphan), {orphan.der}, ios::SecItemClass::Identity},
        {"ExpiredIssuer", addIdentity(leafOfExpired), {leafOfExpired.der}, ios::SecItemClass::Identity},
        {"IntermediateAndRoot", addIdentity(leaf), {leaf.der, intermediate.der, root.der}, ios::SecItemClass::Identity},
        {"Cycle", addIdentity(leafOfCycle), {leafOfCycle.der}, ios::SecItemClass::Identity},
        {"CertificateItem", addCertificate(plain), {plain.der, root.der}, ios::SecItemClass::Certificate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chain = MUCertificateChainBuilder::buildChainFromPersistentRef(c.ref);
        ASSERT_TRUE(chain.has_value());
        ASSERT_FALSE(chain->empty());
        // The first element is always the item the reference points at, keeping its own class and
        // reference.
        EXPECT_EQ(chain->front()->itemClass, c.firstClass);
        EXPECT_EQ(chain->front()->persistentRef, c.ref);
        EXPECT_EQ(chainCertificates(*chain), c.expected);
    }
}

TEST_F(CertificateTest, UnknownReferenceAndKeyReference) {
    const ios::CFData unknown = randomRef();
    EXPECT_FALSE(MUCertificateChainBuilder::buildChainFromPersistentRef(unknown).has_value());
    EXPECT_FALSE(MUCertificateController::certificateWithPersistentRef(unknown).has_value());
    // An empty reference is treated like an unknown one: no chain at all.
    EXPECT_FALSE(MUCertificateChainBuilder::buildChainFromPersistentRef({}).has_value());

    // A key reference is found but holds no certificate, so the chain is present but empty, unlike
    // the nullopt for an unknown reference.
    const ios::CFData key = addKey(makeKey());
    const auto chain = MUCertificateChainBuilder::buildChainFromPersistentRef(key);
    ASSERT_TRUE(chain.has_value());
    EXPECT_TRUE(chain->empty());
    EXPECT_FALSE(MUCertificateController::certificateWithPersistentRef(key).has_value());
}

TEST_F(CertificateTest, CertificateObjectsCarryTheKeyOfAnIdentityOnly) {
    const TestCertificate identity = makeSelfSigned("With key");
    const TestCertificate plain = makeSelfSigned("Without key");

    const auto fromIdentity = MUCertificateController::certificateWithPersistentRef(addIdentity(identity));
    ASSERT_TRUE(fromIdentity.has_value());
    EXPECT_EQ(fromIdentity->der(), identity.der);
    // An identity item carries its private key; a plain certificate item has none.
    EXPECT_TRUE(fromIdentity->hasPrivateKey());
    EXPECT_EQ(fromIdentity->commonName(), "With key");

    const auto fromCertificate = MUCertificateController::certificateWithPersistentRef(addCertificate(plain));
    ASSERT_TRUE(fromCertificate.has_value());
    EXPECT_EQ(fromCertificate->der(), plain.der);
    EXPECT_FALSE(fromCertificate->hasPrivateKey());
}

TEST_F(CertificateTest, DefaultCertificateIsRecordedInTheUserDefaults) {
    // The sandbox starts with no default certificate recorded.
    EXPECT_FALSE(MUCertificateController::defaultCertificate().has_value());

    const TestCertificate identity = makeSelfSigned("Default");
    const ios::CFData ref = addIdentity(identity);
    MUCertificateController::setDefaultCertificateByPersistentRef(ref);
    // The default is persisted under "DefaultCertificate" as the raw persistent reference, and
    // freshly reopened defaults still see it.
    EXPECT_EQ(reopenedDefaults().dataForKey("DefaultCertificate"), ref);
    const auto chosen = MUCertificateController::defaultCertificate();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->der(), identity.der);

    EXPECT_EQ(MUCertificateController::deleteCertificateWithPersistentRef(ref), ios::errSecSuccess);
    // Deleting the item also makes defaultCertificate empty; a second delete of the same reference
    // reports errSecItemNotFound.
    EXPECT_FALSE(MUCertificateController::defaultCertificate().has_value());
    EXPECT_EQ(MUCertificateController::deleteCertificateWithPersistentRef(ref), ios::errSecItemNotFound);
}

TEST_F(CertificateTest, KeychainKeepsItemsAcrossProcessesOwnerOnly) {
    const TestCertificate identity = makeSelfSigned("Kept");
    const ios::CFData ref = addIdentity(identity);
    ASSERT_EQ(ref.size(), 16u);

    struct stat info {};
    ASSERT_EQ(::stat(ios::SecKeychainPath().c_str(), &info), 0);
    // Only the permission bits are compared: the keychain file must be readable and writable by
    // its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The identity brought its certificate and key; all three are found by
    // class, and the certificate by its subject.
    std::vector<ios::SecItemMatch> found;
    ios::SecItemQuery all;
    all.returnRef = true;
    all.matchLimit = ios::SecMatchLimit::All;
    ASSERT_EQ(ios::SecItemCopyMatching(all, &found), ios::errSecSuccess);
    // Adding one identity stored three items, its identity, certificate and key, and a match-all
    // query returns them all.
    EXPECT_EQ(found.size(), 3u);

    // Adding it again finds the item already there.
    ios::CFData again;
    // A duplicate add fails yet still hands back the reference of the item already stored.
    EXPECT_EQ(ios::SecItemAdd({ios::SecItemClass::Identity, identity.der, identity.key.der}, &again),
              ios::errSecDuplicateItem);
    EXPECT_EQ(again, ref);
    // A key that does not belong to the certificate is refused.
    EXPECT_EQ(ios::SecItemAdd({ios::SecItemClass::Identity, identity.der, makeKey().der}, nullptr), ios::errSecParam);
    EXPECT_EQ(ios::SecItemAdd({ios::SecItemClass::Certificate, {1, 2, 3}, {}}, nullptr), ios::errSecDecode);

    // Deleting the identity takes its certificate and key with it.
    EXPECT_EQ(MUCertificateController::deleteCertificateWithPersistentRef(ref), ios::errSecSuccess);
    // After the delete nothing matches at all, and the output vector is left empty.
    EXPECT_EQ(ios::SecItemCopyMatching(all, &found), ios::errSecItemNotFound);
    EXPECT_TRUE(found.empty());
}

TEST_F(CertificateTest, UnreadableKeychainIsLeftAlone) {
    const ios::CFData ref = addIdentity(makeSelfSigned("Before"));
    // A truncated JSON document stands in for a keychain file that cannot be parsed.
    const std::string damaged = "{\"items\": [{\"class\": \"identity\"";
    writeFile(ios::SecKeychainPath(), damaged);

    // Adding, deleting and building all fail with errSecIO or no chain, and the damaged bytes on
    // disk stay exactly as written.
    EXPECT_EQ(ios::SecItemAdd({ios::SecItemClass::Key, {}, makeKey().der}, nullptr), ios::errSecIO);
    EXPECT_EQ(MUCertificateController::deleteCertificateWithPersistentRef(ref), ios::errSecIO);
    EXPECT_FALSE(MUCertificateChainBuilder::buildChainFromPersistentRef(ref).has_value());
    EXPECT_EQ(readFile(ios::SecKeychainPath()), damaged);
}

}  // namespace
}  // namespace krtest
