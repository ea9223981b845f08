// The certificate object, with certificates made by the openssl command.
#include <gtest/gtest.h>

#include <chrono>

#include "mumble/Certificate.h"
#include "tests/mumble/support/Pki.h"
#include "tests/mumble/support/Process.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Each test in this fixture reads from one shared set of certificates. The set is made once per
// suite into a temporary folder, and only the fixture's static members own it.
class CertificateTest : public ::testing::Test {
protected:
    // Makes three certificates: a CA "root", a "leaf" issued by root with the DNS name
    // leaf.example, and "other" with an empty issuer, which the tests treat as self-signed. The &&
    // stops at the first failure, so later certificates are not made, and made_ stays false.
    static void SetUpTestSuite() {
        dir_ = new krtest::TempDir;
        pki_ = new krtest::Pki(dir_->path());
        made_ = pki_->makeCa("root", "Root CA") &&
                pki_->makeCertificate("leaf", "leaf.example", "root", "DNS:leaf.example") &&
                pki_->makeCertificate("other", "other", "", "");
    }
    static void TearDownTestSuite() {
        // Deletes in reverse order of creation, so the Pki is gone before the folder it was built
        // on.
        delete pki_;
        delete dir_;
    }
    // A failed suite setup makes each test fail here with the Pki's last error, rather than at a
    // later load that returns nothing.
    void SetUp() override { ASSERT_TRUE(made_) << pki_->lastError(); }

    static krtest::TempDir* dir_;
    static krtest::Pki* pki_;
    static bool made_;
};

krtest::TempDir* CertificateTest::dir_ = nullptr;
krtest::Pki* CertificateTest::pki_ = nullptr;
bool CertificateTest::made_ = false;

TEST_F(CertificateTest, ReadsNamesAndDigest) {
    auto leaf = pki_->load("leaf", false);
    ASSERT_TRUE(leaf.has_value());
    EXPECT_EQ(leaf->commonName(), "leaf.example");
    EXPECT_EQ(leaf->subjectName(), "CN=leaf.example");
    EXPECT_EQ(leaf->issuerName(), "CN=Root CA");
    EXPECT_EQ(leaf->sha1Hex(), pki_->opensslSha1("leaf"));
    EXPECT_FALSE(leaf->hasPrivateKey());
}

// Both bounds are exclusive. The exact notBefore and notAfter instants are invalid, while one
// second inside either bound is valid. The helper's validity window also excludes both a day ago
// and three days ahead.
TEST_F(CertificateTest, IsValidStrictlyBetweenItsBounds) {
    auto leaf = pki_->load("leaf", false);
    ASSERT_TRUE(leaf.has_value());
    EXPECT_TRUE(leaf->isValidOnDate(Clock::now()));
    EXPECT_FALSE(leaf->isValidOnDate(leaf->notBefore()));
    EXPECT_TRUE(leaf->isValidOnDate(leaf->notBefore() + 1s));
    EXPECT_FALSE(leaf->isValidOnDate(leaf->notAfter()));
    EXPECT_TRUE(leaf->isValidOnDate(leaf->notAfter() - 1s));
    EXPECT_FALSE(leaf->isValidOnDate(Clock::now() + 24h * 3));
    EXPECT_FALSE(leaf->isValidOnDate(Clock::now() - 24h));
}

TEST_F(CertificateTest, KnowsWhoSignedIt) {
    auto root = pki_->load("root", false);
    auto leaf = pki_->load("leaf", false);
    auto other = pki_->load("other", false);
    ASSERT_TRUE(root && leaf && other);
    EXPECT_TRUE(leaf->isSignedBy(*root));
    // Self-signed certificates, root and other, count as signed by themselves.
    EXPECT_TRUE(root->isSignedBy(*root));
    EXPECT_TRUE(other->isSignedBy(*other));
    EXPECT_FALSE(leaf->isSignedBy(*other));
    EXPECT_FALSE(root->isSignedBy(*leaf));
}

// The DER bytes come from the openssl command, so fromDer and der() are checked against an
// encoding that Certificate did not produce itself.
TEST_F(CertificateTest, BuildsFromDerWithAndWithoutKey) {
    auto der = krtest::runCommand({"openssl", "x509", "-in", pki_->certPath("leaf"), "-outform", "DER"});
    ASSERT_EQ(der.exitCode, 0);
    auto key = krtest::runCommand({"openssl", "pkey", "-in", pki_->keyPath("leaf"), "-outform", "DER"});
    ASSERT_EQ(key.exitCode, 0);
    const mumble::Certificate::Bytes derBytes(der.output.begin(), der.output.end());
    const mumble::Certificate::Bytes keyBytes(key.output.begin(), key.output.end());

    auto plain = mumble::Certificate::fromDer(derBytes);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->der(), derBytes);
    EXPECT_FALSE(plain->hasPrivateKey());
    auto withKey = mumble::Certificate::fromDer(derBytes, keyBytes);
    ASSERT_TRUE(withKey.has_value());
    EXPECT_TRUE(withKey->hasPrivateKey());

    // Each bad input gives no certificate: empty bytes, DER cut short by its last byte, and key
    // bytes that are not a key even though the certificate is good.
    EXPECT_FALSE(mumble::Certificate::fromDer({}).has_value());
    EXPECT_FALSE(mumble::Certificate::fromDer({derBytes.begin(), derBytes.end() - 1}).has_value());
    EXPECT_FALSE(mumble::Certificate::fromDer(derBytes, mumble::Certificate::Bytes{1, 2, 3}).has_value());
}

}  // namespace
