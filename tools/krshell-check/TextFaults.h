// Small judgements on texts that a deployment serves: how to show them, and
// what in them the launcher cannot use.
//
// Threads: any; nothing keeps state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace TextFaults {

// `text` in double quotes, with every byte that would not show as itself
// escaped: \n, \r, \t, \", \\ and \xNN for other control and non-ASCII
// bytes. "2.4.6\n" shows its line break.
std::string visible(std::string_view text);

// True when `text` is empty or only white space (the launcher's blank
// version answer).
bool isBlank(std::string_view text);

// What in `text` a URL query cannot carry unchanged (RFC 3986: letters,
// digits, "-._~!$&'()*+,;=:@/?" and "%" with two hexadecimal digits), one
// description per fault in text order, for example "a line break at the
// end", "a space at character 4" (counted from 1), "\"#\" at character 2
// (it ends the query: ...)". Empty when the text can be used as it is.
std::vector<std::string> queryFaults(std::string_view text);

// True when `checksum` can equal an MD5 the launcher computes: 32
// hexadecimal digits (compared without regard to case).
bool isMd5Hex(std::string_view checksum);

// True when a transfer error of the HTTP client says that TLS verification
// refused the server's certificate (untrusted issuer, expired, wrong name).
bool isCertificateRefusal(std::string_view error);

}  // namespace TextFaults
