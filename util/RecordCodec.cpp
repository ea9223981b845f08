#include "util/RecordCodecDefinition.h"

namespace record_codec_detail {

fw::Result<std::string> dumpTree(const fw::json::Tree& tree) {
    try {
        return tree.dump();
    } catch (const fw::json::Tree::exception& e) {
        return fw::Status::failure(fw::ErrorKind::Invalid, e.what());
    }
}

fw::Result<fw::json::Tree> parseTree(std::string_view text) {
    // The parser stops at a NUL byte as at the end of the text; JSON has no
    // raw NUL anywhere, so a text holding one is refused rather than read up
    // to it.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "not a JSON text (NUL byte at " + std::to_string(nul) + ")");
    }
    try {
        return fw::json::Tree::parse(text.begin(), text.end());
    } catch (const fw::json::Tree::parse_error& e) {
        return fw::Status::failure(fw::ErrorKind::Invalid,
                                   "not a JSON text (at byte " + std::to_string(e.byte) + ")");
    } catch (const fw::json::Tree::exception& e) {
        return fw::Status::failure(fw::ErrorKind::Invalid, "not a JSON text");
    }
}

}  // namespace record_codec_detail
