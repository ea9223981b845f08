/*
 * Turns error kinds into short log names and sorts errno values into the kinds callers act on.
 */
#include "framework/core/Result.h"

#include <cerrno>

namespace fw {

const char* errorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Failed:
            return "failed";
        case ErrorKind::Io:
            return "I/O error";
        case ErrorKind::NoSpace:
            return "no space left";
        case ErrorKind::NotFound:
            return "not found";
        case ErrorKind::Invalid:
            return "invalid";
        case ErrorKind::Unsafe:
            return "unsafe";
        case ErrorKind::Network:
            return "network";
        case ErrorKind::Crypto:
            return "crypto";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "failed";
}

ErrorKind ioErrorKind(int error) {
    switch (error) {
        case ENOSPC:
        // A full quota counts as a full device, so callers treat both alike.
        case EDQUOT:
            return ErrorKind::NoSpace;
        case ENOENT:
            return ErrorKind::NotFound;
        default:
            return ErrorKind::Io;
    }
}

}  // namespace fw
