// Errors that a voice connection reports to its delegate.
#pragma once

#include <string>

namespace mumble {

enum class ErrorKind {
    Resolve,   // the host name did not resolve
    Connect,   // no TCP connection to any address of the host
    Tls,       // the TLS handshake failed
    Timeout,   // connecting, the handshake or the login took too long, or the server stopped
               // answering
    Closed,    // the server closed an established connection
    Io,        // reading or writing an established connection failed
    Protocol,  // the server sent something the protocol does not allow
};

struct Error {
    ErrorKind kind = ErrorKind::Io;
    std::string message;
};

// Why the server refused a login; the values are the protocol's.
enum class RejectReason : int {
    None = 0,
    WrongVersion = 1,
    InvalidUsername = 2,
    WrongUserPassword = 3,
    WrongServerPassword = 4,
    UsernameInUse = 5,
    ServerFull = 6,
    NoCertificate = 7,
    AuthenticatorFail = 8,
};

}  // namespace mumble
