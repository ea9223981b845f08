// The definition behind util/RecordCodec.h. Include it only in the .cpp file
// that declares a record's mapping with KR_GAMESERVER_RECORD: it pulls in the
// JSON library.
#pragma once

#include "framework/core/Json.h"
#include "util/DateTime.h"
#include "util/RecordCodec.h"

namespace fw::json {

template <>
struct JsonCodec<DateTime> {
    static Tree write(const DateTime& value) { return Tree(formatDateTime(value)); }
    static Status read(const Tree& node, DateTime& out, Mapping) {
        if (node.is_number_integer()) {
            out = DateTime(std::chrono::milliseconds(node.get<std::int64_t>()));
            return Status::ok();
        }
        if (!node.is_string()) return Status::failure(ErrorKind::Invalid, "expected a date");
        const auto parsed = parseDateTime(node.get_ref<const std::string&>());
        if (!parsed)
            return Status::failure(ErrorKind::Invalid, "expected a date as yyyy-MM-dd'T'HH:mm:ss");
        out = *parsed;
        return Status::ok();
    }
};

}  // namespace fw::json

namespace record_codec_detail {

// The tree as one-line JSON text; fails on text that is not UTF-8.
fw::Result<std::string> dumpTree(const fw::json::Tree& tree);
// Parses a text; a failure names the position, never the text around it.
fw::Result<fw::json::Tree> parseTree(std::string_view text);

template <typename T>
fw::Result<std::string> writeRecord(const void* record) {
    return dumpTree(fw::json::toJson(*static_cast<const T*>(record)));
}

template <typename T>
fw::Status readRecord(std::string_view text, void* record) {
    KR_TRY_ASSIGN(const fw::json::Tree tree, parseTree(text));
    T value{};
    KR_TRY(fw::json::fromJson(tree, value, fw::json::Mapping::Lenient));
    *static_cast<T*>(record) = std::move(value);
    return fw::Status::ok();
}

}  // namespace record_codec_detail

template <typename T>
const RecordCodec& recordCodec() {
    static_assert(fw::json::IsRecord<T>, "declare the record's fields with KR_RECORD");
    static constexpr RecordCodec codec{&record_codec_detail::writeRecord<T>,
                                       &record_codec_detail::readRecord<T>};
    return codec;
}

// Makes the mapping of `Type` available to every file that includes only
// util/RecordCodec.h. Once per record, at global scope, in one .cpp file.
#define KR_GAMESERVER_RECORD(Type) template const RecordCodec& recordCodec<Type>()
