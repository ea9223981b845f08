// JSON trees and record mapping over nlohmann-json.
//
// Records declare their fields with KR_RECORD (framework/Record.h). Reading:
// every JSON member maps onto the field of the same name; a missing member
// leaves the field as it was; under Mapping::Strict a member the record lacks
// fails the whole read, under Mapping::Lenient it is ignored. Writing: the
// fields in declaration order, leaving out those that hold no value (an empty
// std::optional or a null pointer).
//
// Field types: text, integers, floating point, bool, std::optional of these,
// std::vector, nested records, nlohmann::json itself, and any type with a
// JsonCodec specialisation.
//
// Include this header only in .cpp files: it is heavy to compile.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/core/Files.h"
#include "framework/core/Record.h"
#include "framework/core/Result.h"

namespace fw::json {

using Tree = nlohmann::ordered_json;

enum class Mapping { Strict, Lenient };

// Parses a text or a file into a tree.
Result<Tree> parse(std::string_view text);
Result<Tree> parseFile(const FileHandle& file);

// Customisation point: specialise for a field type of your own.
template <typename T, typename Enable = void>
struct JsonCodec;

template <typename T>
concept IsRecord = requires(T& t) {
    T::krVisitFields([](const char*, auto&) {}, t);
};

template <typename T>
Status fromJson(const Tree& node, T& out, Mapping mapping);
template <typename T>
Tree toJson(const T& value);
// False when the value is absent and its member is left out.
template <typename T>
bool hasValue(const T& value) {
    if constexpr (requires { JsonCodec<T>::hasValue(value); }) {
        return JsonCodec<T>::hasValue(value);
    } else {
        return true;
    }
}

template <typename T>
struct JsonCodec<T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_same_v<T, std::string>>> {
    static Tree write(const T& v) { return Tree(v); }
    static Status read(const Tree& node, T& out, Mapping) {
        if constexpr (std::is_same_v<T, bool>) {
            if (!node.is_boolean())
                return Status::failure(ErrorKind::Invalid, "expected a boolean");
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!node.is_string()) return Status::failure(ErrorKind::Invalid, "expected a text");
        } else if constexpr (std::is_integral_v<T>) {
            if (!node.is_number_integer())
                return Status::failure(ErrorKind::Invalid, "expected an integer");
        } else {
            if (!node.is_number()) return Status::failure(ErrorKind::Invalid, "expected a number");
        }
        out = node.get<T>();
        return Status::ok();
    }
};

template <typename T>
struct JsonCodec<std::optional<T>> {
    static bool hasValue(const std::optional<T>& v) { return v.has_value(); }
    static Tree write(const std::optional<T>& v) { return v ? toJson(*v) : Tree(nullptr); }
    static Status read(const Tree& node, std::optional<T>& out, Mapping mapping) {
        if (node.is_null()) {
            out.reset();
            return Status::ok();
        }
        T value{};
        KR_TRY(fromJson(node, value, mapping));
        out = std::move(value);
        return Status::ok();
    }
};

template <typename T>
struct JsonCodec<std::shared_ptr<T>> {
    static bool hasValue(const std::shared_ptr<T>& v) { return v != nullptr; }
    static Tree write(const std::shared_ptr<T>& v) { return v ? toJson(*v) : Tree(nullptr); }
    static Status read(const Tree& node, std::shared_ptr<T>& out, Mapping mapping) {
        if (node.is_null()) {
            out.reset();
            return Status::ok();
        }
        auto value = std::make_shared<T>();
        KR_TRY(fromJson(node, *value, mapping));
        out = std::move(value);
        return Status::ok();
    }
};

template <typename T>
struct JsonCodec<std::vector<T>> {
    static Tree write(const std::vector<T>& v) {
        Tree array = Tree::array();
        for (const auto& item : v) array.push_back(toJson(item));
        return array;
    }
    static Status read(const Tree& node, std::vector<T>& out, Mapping mapping) {
        if (!node.is_array()) return Status::failure(ErrorKind::Invalid, "expected an array");
        std::vector<T> items;
        items.reserve(node.size());
        for (const auto& element : node) {
            T item{};
            KR_TRY(fromJson(element, item, mapping));
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return Status::ok();
    }
};

template <>
struct JsonCodec<Tree> {
    static bool hasValue(const Tree& v) { return !v.is_null(); }
    static Tree write(const Tree& v) { return v; }
    static Status read(const Tree& node, Tree& out, Mapping) {
        out = node;
        return Status::ok();
    }
};

template <IsRecord T>
struct JsonCodec<T> {
    static Tree write(const T& record) {
        Tree object = Tree::object();
        T::krVisitFields(
            [&](const char* name, const auto& field) {
                if (hasValue(field)) object[name] = toJson(field);
            },
            record);
        return object;
    }
    static Status read(const Tree& node, T& out, Mapping mapping) {
        if (!node.is_object()) return Status::failure(ErrorKind::Invalid, "expected an object");
        if (mapping == Mapping::Strict) {
            for (const auto& item : node.items()) {
                bool known = false;
                T::krVisitFields([&](const char* name, auto&) { known |= item.key() == name; },
                                 out);
                if (!known) {
                    return Status::failure(ErrorKind::Invalid,
                                           "unknown member \"" + item.key() + "\"");
                }
            }
        }
        Status result = Status::ok();
        T::krVisitFields(
            [&](const char* name, auto& field) {
                if (!result) return;
                auto member = node.find(name);
                if (member == node.end()) return;
                if (Status s = fromJson(*member, field, mapping); !s) {
                    result = Status::failure(
                        s.kind(), std::string("member \"") + name + "\": " + s.message());
                }
            },
            out);
        return result;
    }
};

template <typename T>
Status fromJson(const Tree& node, T& out, Mapping mapping) {
    return JsonCodec<T>::read(node, out, mapping);
}

template <typename T>
Tree toJson(const T& value) {
    return JsonCodec<T>::write(value);
}

// Maps a tree, a text or a file onto a record.
template <typename T>
Result<T> read(const Tree& node, Mapping mapping) {
    T record{};
    KR_TRY(fromJson(node, record, mapping));
    return record;
}

template <typename T>
Result<T> readText(std::string_view text, Mapping mapping) {
    KR_TRY_ASSIGN(const Tree tree, parse(text));
    return read<T>(tree, mapping);
}

template <typename T>
Result<T> readFile(const FileHandle& file, Mapping mapping) {
    auto tree = parseFile(file);
    if (!tree) return Status::failure(tree.kind(), file.path() + ": " + tree.error());
    auto record = read<T>(*tree, mapping);
    if (!record) return Status::failure(record.kind(), file.path() + ": " + record.error());
    return record;
}

// The record as JSON text; `indent` < 0 writes it on one line. Bytes that
// are not UTF-8 are written as U+FFFD rather than failing.
template <typename T>
std::string writeText(const T& record, int indent = -1) {
    return toJson(record).dump(indent, ' ', false, Tree::error_handler_t::replace);
}

}  // namespace fw::json
