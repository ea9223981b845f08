/*
 * Builds the chain for a keychain reference by looking up the item, taking its certificate (an
 * identity's own, or the item itself) and searching its issuers depth first through keychain
 * queries. chainSearch recurses once per issuer level and shares one Search, whose path holds the
 * DER of each certificate on the current branch; each entry is pushed before a descent and popped
 * after it, so sibling branches start clean. The first branch that ends at a valid self-signed
 * root wins, and withIssuers appends its issuers after the item only in that case.
 */
#include "voice/MUCertificateChainBuilder.h"

#include <algorithm>
#include <chrono>

#include "mumble/Certificate.h"

namespace {

using Chain = std::vector<ios::SecItemRef>;

struct Search {
    // Read once per search, so every validity check on every branch compares against the same
    // instant.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // The certificates (DER) on the path from the item to the one being
    // searched, to refuse a cycle.
    std::vector<ios::CFData> path;
};

std::optional<mumble::Certificate> certificateObject(const ios::SecCertificateRef& certificate) {
    const auto data = ios::SecCertificateCopyData(certificate);
    if (!data) return std::nullopt;
    return mumble::Certificate::fromDer(*data);
}

// The issuers of `certificate` up to a valid self-signed root. `reachedRoot`
// tells whether the search got there; a root itself gives no list with
// `reachedRoot` set.
std::optional<Chain> chainSearch(const ios::SecCertificateRef& certificate, bool& reachedRoot, Search& search) {
    // Cleared first so that every early return below reports that no root was reached.
    reachedRoot = false;
    ios::SecItemQuery self;
    self.valueRef = certificate;
    self.returnRef = true;
    self.returnAttributes = true;
    std::vector<ios::SecItemMatch> found;
    // The item's own attributes supply its subject and issuer names; without them the search
    // cannot go on.
    if (ios::SecItemCopyMatching(self, &found) != ios::errSecSuccess || found.empty() ||
        !found.front().attributes) {
        return std::nullopt;
    }
    const ios::SecItemAttributes attributes = *found.front().attributes;
    const auto object = certificateObject(certificate);
    if (!object) return std::nullopt;

    // A root here is a certificate whose subject equals its issuer, that is valid now and that
    // verifies under its own key. The caller has already taken this certificate as a candidate and
    // adds it to the chain, so no list is returned.
    if (attributes.subject == attributes.issuer && object->isValidOnDate(search.now) && object->isSignedBy(*object)) {
        reachedRoot = true;
        return std::nullopt;
    }
    // This check comes after the root test. With the starting certificate on the path, an issuer
    // 16 levels up (path size 17) is still accepted when it is a root, but a non-root there ends
    // its branch.
    if (static_cast<int>(search.path.size()) > MUCertificateChainBuilder::MAX_DEPTH) return std::nullopt;

    ios::SecItemQuery issuers;
    issuers.itemClass = ios::SecItemClass::Certificate;
    issuers.subject = attributes.issuer;
    issuers.returnRef = true;
    issuers.returnAttributes = true;
    // All matches are requested, because several certificates can share one subject name; each is
    // tried in the order returned.
    issuers.matchLimit = ios::SecMatchLimit::All;
    std::vector<ios::SecItemMatch> candidates;
    if (ios::SecItemCopyMatching(issuers, &candidates) != ios::errSecSuccess) return std::nullopt;

    for (const auto& candidate : candidates) {
        if (!candidate.ref) continue;
        const auto issuer = certificateObject(candidate.ref);
        // A candidate that does not parse, is not valid now or did not sign this certificate is
        // skipped, and the search goes on with the next one.
        if (!issuer || !issuer->isValidOnDate(search.now) || !object->isSignedBy(*issuer)) continue;
        // A DER already on the branch means certificates that sign each other in a cycle; skipping
        // it keeps the recursion finite.
        if (std::find(search.path.begin(), search.path.end(), issuer->der()) != search.path.end()) continue;

        search.path.push_back(issuer->der());
        bool issuerReachedRoot = false;
        auto rest = chainSearch(candidate.ref, issuerReachedRoot, search);
        // Popped right after the descent so that the next candidate's branch does not see this one
        // as visited.
        search.path.pop_back();
        // A branch that dead-ends lets the loop try the next candidate instead of ending the whole
        // search.
        if (!issuerReachedRoot) continue;
        Chain chain{candidate.ref};
        // rest is none when the candidate itself was the root, which gives a one-element list.
        if (rest) chain.insert(chain.end(), rest->begin(), rest->end());
        reachedRoot = true;
        return chain;
    }
    return std::nullopt;
}

Chain withIssuers(ios::SecItemRef item, const ios::SecCertificateRef& certificate) {
    Search search;
    // Seeding the path with the starting certificate lets the cycle check reject an issuer
    // identical to it.
    if (const auto data = ios::SecCertificateCopyData(certificate)) search.path.push_back(*data);
    bool reachedRoot = false;
    Chain chain{std::move(item)};
    // Both must hold: when the starting certificate is itself a root, chainSearch sets reachedRoot
    // but gives no list, and the chain stays the item alone.
    if (auto issuers = chainSearch(certificate, reachedRoot, search); issuers && reachedRoot) {
        chain.insert(chain.end(), issuers->begin(), issuers->end());
    }
    return chain;
}

}  // namespace

std::optional<Chain> MUCertificateChainBuilder::buildChainFromPersistentRef(const ios::CFData& ref) {
    ios::SecItemQuery query;
    query.persistentRef = ref;
    query.returnRef = true;
    std::vector<ios::SecItemMatch> found;
    if (ios::SecItemCopyMatching(query, &found) != ios::errSecSuccess || found.empty() || !found.front().ref) {
        return std::nullopt;
    }
    const ios::SecItemRef item = found.front().ref;
    switch (item->itemClass) {
        case ios::SecItemClass::Identity: {
            ios::SecCertificateRef certificate;
            // When the identity's certificate cannot be copied, the identity alone is returned,
            // with no issuers.
            if (ios::SecIdentityCopyCertificate(item, &certificate) != ios::errSecSuccess) return Chain{item};
            return withIssuers(item, certificate);
        }
        // A certificate item is both the chain's head and the certificate whose issuers are
        // searched.
        case ios::SecItemClass::Certificate: return withIssuers(item, item);
        case ios::SecItemClass::Key: break;
    }
    // Keys end here with an empty list, which callers can tell apart from the none returned for an
    // unknown reference.
    return Chain{};
}
