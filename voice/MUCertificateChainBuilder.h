// Turns a keychain item into the certificate chain that the voice
// connection presents: the item (an identity or a certificate) followed by
// its issuers up to a valid self-signed root, all found in the keychain.
//
// An issuer chain is appended only when it reaches such a root; otherwise
// the chain holds the item alone. The search for issuers takes, in the
// keychain's order, every certificate whose subject equals the issuer name
// and that is valid now and has signed the certificate before it. It stops
// on certificates that sign each other in a cycle and after MAX_DEPTH
// issuers, without a chain in both cases.
//
// Class operations only, no state. Any thread.
#pragma once

#include <optional>
#include <vector>

#include "platform/ios/Security.h"

class MUCertificateChainBuilder {
public:
    MUCertificateChainBuilder() = delete;

    // The longest issuer chain searched, not counting the item itself.
    static constexpr int MAX_DEPTH = 16;

    // None when the keychain has no item with reference `ref`; an empty list
    // for an item that is neither an identity nor a certificate.
    static std::optional<std::vector<ios::SecItemRef>> buildChainFromPersistentRef(const ios::CFData& ref);
};
