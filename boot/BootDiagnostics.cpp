/*
 * Three independent checks that share no state and need no call order. JSONParse parses text into
 * an ordered JSON tree through fw::json::parse, logging the parse error and returning null on
 * failure. getIPfromURL resolves a host with getaddrinfo and renders each IPv4 or IPv6 result as
 * text. checkDirectory logs whether a directory is missing, empty or has content, and lists it in
 * the last case.
 */
#include "boot/BootDiagnostics.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <filesystem>
#include <system_error>

#include "filelist/ShellFiles.h"
#include "framework/core/Json.h"
#include "framework/core/Log.h"

namespace fs = std::filesystem;

namespace BootDiagnostics {

std::unique_ptr<nlohmann::ordered_json> JSONParse(const std::string& text) {
    auto tree = fw::json::parse(text);
    if (!tree) {
        fw::Log::error("JSONParse", tree.error());
        return nullptr;
    }
    return std::make_unique<nlohmann::ordered_json>(std::move(*tree));
}

fw::Result<std::optional<std::vector<std::string>>> getIPfromURL(const std::string& host) {
    using Addresses = std::optional<std::vector<std::string>>;
    // AF_UNSPEC asks for both IPv4 and IPv6, and fixing SOCK_STREAM keeps getaddrinfo from
    // repeating each address once per socket type.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
        return fw::Result<Addresses>::failure(fw::ErrorKind::Network,
                                              host + ": " + gai_strerror(error));
    }
    std::vector<std::string> addresses;
    // Families other than IPv4 and IPv6 leave raw null and are skipped, as is any address
    // inet_ntop cannot render. If every entry is skipped, the result is none rather than a
    // failure.
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET) {
            raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        } else if (a->ai_family == AF_INET6) {
            raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        }
        if (raw != nullptr && inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) {
            addresses.emplace_back(text);
        }
    }
    // found is freed only after the loop, because each string is copied out of it first.
    freeaddrinfo(found);
    if (addresses.empty()) return Addresses{};
    return Addresses{std::move(addresses)};
}

void checkDirectory(const std::string& dir) {
    std::error_code error;
    const fs::path path(dir);
    if (!fs::exists(path, error)) {
        fw::Log::log("File non existing", dir + " is non existing");
    } else if (fs::is_directory(path, error) && !fs::is_empty(path, error)) {
        fw::Log::log("Path not empty", dir + " is not empty");
        ShellFiles::displayDirectoryContents(dir);
    } else {
        fw::Log::error("File empty", dir + " is empty");
    }
}

}  // namespace BootDiagnostics
