/*
 * Wraps nlohmann parsing so a syntax error comes back as an Invalid failure carrying the library's
 * message.
 */
#include "framework/core/Json.h"

namespace fw::json {

Result<Tree> parse(std::string_view text) {
    try {
        return Tree::parse(text.begin(), text.end());
    } catch (const Tree::exception& e) {
        return Status::failure(ErrorKind::Invalid, e.what());
    }
}

Result<Tree> parseFile(const FileHandle& file) {
    KR_TRY_ASSIGN(const std::string text, file.readString());
    return parse(text);
}

}  // namespace fw::json
