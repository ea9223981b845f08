// Stand-in for Foundation's NSURL on the simulated iOS device (see
// Simulator.h): an address text with its scheme, or a file URL with its
// path. Only what the launcher uses. A value type; any thread.
#pragma once

#include <optional>
#include <string>

namespace ios {

class NSURL {
public:
    // A URL from its text; none when the text has no scheme ("name:").
    static std::optional<NSURL> URLWithString(const std::string& text);
    // A file URL for a path on the device.
    static NSURL fileURLWithPath(const std::string& path);

    const std::string& absoluteString() const { return text_; }
    // The scheme in lower case ("https", "itms-services", "file").
    const std::string& scheme() const { return scheme_; }
    bool isFileURL() const { return scheme_ == "file"; }
    // The path of a file URL as the file system spells it; "" for others.
    const std::string& fileSystemRepresentation() const { return path_; }

private:
    NSURL(std::string text, std::string scheme, std::string path)
        : text_(std::move(text)), scheme_(std::move(scheme)), path_(std::move(path)) {}

    std::string text_;
    std::string scheme_;
    std::string path_;
};

}  // namespace ios
