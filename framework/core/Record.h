// Declares the JSON fields of a record once, inside the record:
//
//   struct AssetConfig {
//       std::optional<std::string> mode, path, version;
//       KR_RECORD(AssetConfig, mode, path, version)
//   };
//
// framework/Json.h maps such records to and from JSON objects by field name,
// in declaration order. This header pulls in no JSON library, so records can
// be declared in widely included headers.
#pragma once

#define KR_RECORD_EXPAND(x) x
#define KR_RECORD_GET_MACRO(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                            _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30,  \
                            _31, _32, NAME, ...)                                                   \
    NAME
#define KR_RECORD_F1(m, x) m(x)
#define KR_RECORD_F2(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F1(m, __VA_ARGS__))
#define KR_RECORD_F3(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F2(m, __VA_ARGS__))
#define KR_RECORD_F4(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F3(m, __VA_ARGS__))
#define KR_RECORD_F5(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F4(m, __VA_ARGS__))
#define KR_RECORD_F6(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F5(m, __VA_ARGS__))
#define KR_RECORD_F7(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F6(m, __VA_ARGS__))
#define KR_RECORD_F8(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F7(m, __VA_ARGS__))
#define KR_RECORD_F9(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F8(m, __VA_ARGS__))
#define KR_RECORD_F10(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F9(m, __VA_ARGS__))
#define KR_RECORD_F11(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F10(m, __VA_ARGS__))
#define KR_RECORD_F12(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F11(m, __VA_ARGS__))
#define KR_RECORD_F13(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F12(m, __VA_ARGS__))
#define KR_RECORD_F14(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F13(m, __VA_ARGS__))
#define KR_RECORD_F15(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F14(m, __VA_ARGS__))
#define KR_RECORD_F16(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F15(m, __VA_ARGS__))
#define KR_RECORD_F17(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F16(m, __VA_ARGS__))
#define KR_RECORD_F18(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F17(m, __VA_ARGS__))
#define KR_RECORD_F19(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F18(m, __VA_ARGS__))
#define KR_RECORD_F20(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F19(m, __VA_ARGS__))
#define KR_RECORD_F21(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F20(m, __VA_ARGS__))
#define KR_RECORD_F22(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F21(m, __VA_ARGS__))
#define KR_RECORD_F23(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F22(m, __VA_ARGS__))
#define KR_RECORD_F24(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F23(m, __VA_ARGS__))
#define KR_RECORD_F25(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F24(m, __VA_ARGS__))
#define KR_RECORD_F26(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F25(m, __VA_ARGS__))
#define KR_RECORD_F27(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F26(m, __VA_ARGS__))
#define KR_RECORD_F28(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F27(m, __VA_ARGS__))
#define KR_RECORD_F29(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F28(m, __VA_ARGS__))
#define KR_RECORD_F30(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F29(m, __VA_ARGS__))
#define KR_RECORD_F31(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F30(m, __VA_ARGS__))
#define KR_RECORD_F32(m, x, ...) m(x) KR_RECORD_EXPAND(KR_RECORD_F31(m, __VA_ARGS__))
#define KR_RECORD_FOR_EACH(m, ...)                                                                \
    KR_RECORD_EXPAND(KR_RECORD_GET_MACRO(                                                         \
        __VA_ARGS__, KR_RECORD_F32, KR_RECORD_F31, KR_RECORD_F30, KR_RECORD_F29, KR_RECORD_F28,   \
        KR_RECORD_F27, KR_RECORD_F26, KR_RECORD_F25, KR_RECORD_F24, KR_RECORD_F23, KR_RECORD_F22, \
        KR_RECORD_F21, KR_RECORD_F20, KR_RECORD_F19, KR_RECORD_F18, KR_RECORD_F17, KR_RECORD_F16, \
        KR_RECORD_F15, KR_RECORD_F14, KR_RECORD_F13, KR_RECORD_F12, KR_RECORD_F11, KR_RECORD_F10, \
        KR_RECORD_F9, KR_RECORD_F8, KR_RECORD_F7, KR_RECORD_F6, KR_RECORD_F5, KR_RECORD_F4,       \
        KR_RECORD_F3, KR_RECORD_F2, KR_RECORD_F1)(m, __VA_ARGS__))

#define KR_RECORD_VISIT_FIELD(f) visitor(#f, self.f);

// Inside a record (struct or class): lists the fields that map to JSON. A
// derived record lists its base's fields again or calls the base's visitor
// through KR_RECORD_WITH_BASE.
#define KR_RECORD(Type, ...)                                       \
    template <typename KrVisitor, typename KrSelf>                 \
    static void krVisitFields(KrVisitor&& visitor, KrSelf& self) { \
        KR_RECORD_FOR_EACH(KR_RECORD_VISIT_FIELD, __VA_ARGS__)     \
    }

// Like KR_RECORD, for a record that extends another record: the base's
// fields come first.
#define KR_RECORD_WITH_BASE(Type, Base, ...)                       \
    template <typename KrVisitor, typename KrSelf>                 \
    static void krVisitFields(KrVisitor&& visitor, KrSelf& self) { \
        Base::krVisitFields(visitor, self);                        \
        KR_RECORD_FOR_EACH(KR_RECORD_VISIT_FIELD, __VA_ARGS__)     \
    }
