// URL text helpers shared by the launcher and its operator tools.
//
// Threads: any; no state.
#pragma once

#include <string>

namespace fw {

// A query text as an operator saves it, made fit for a URL query: the
// surrounding white space (the final newline an editor adds) is trimmed,
// and every byte a query cannot carry (a space, a control character, '#',
// '"', '<', '>', '\\', '^', '`', '{', '|', '}', anything outside ASCII, a '%'
// that does not start an escape) is percent-encoded. What a query may hold
// ('&', '=', '/', '?', existing "%XX" escapes, ...) is kept as it is.
std::string urlQueryText(const std::string& text);

// True for the characters a URL query carries as they are: letters,
// digits, "-._~!$&'()*+,;=:@/?" (RFC 3986); '%' only starts an escape.
bool isUrlQueryCharacter(char c);

}  // namespace fw
