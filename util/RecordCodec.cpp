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
