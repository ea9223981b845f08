// The build stamp: the launcher build a module was compiled against, which
// the launcher checks before it opens the module file. Opening it (dlopen)
// would already run the module's static constructors, so the stamp is read
// from the file itself.
//
// Every translation unit that includes this header carries the stamp of the
// SDK it is compiled against, with no step of the module author's:
// host/ModuleEntry.h includes it, so every module is stamped. The stamp is an
// ELF note in the section ".note.krshell.module": owner "krshell", type
// MODULE_STAMP_NOTE_TYPE, a ModuleStamp as its descriptor. A module has one
// copy per translation unit that includes the header, all alike when the
// whole module was built against one SDK (`readelf -n module.so` lists
// them; `readelf -p .note.krshell.module module.so` shows their text).
//
// The launcher loads a module only when every stamp it carries has the
// launcher's own version (KRSHELL_VERSION, host/Version.h) and SDK identity
// (KRSHELL_SDK_IDENTITY, host/SdkIdentity.h: a SHA-256 over the paths and
// contents of the SDK's public headers, this one and ModuleEntry.h with its
// MODULE_ABI_VERSION among them, made by the launcher's build). A module
// without a stamp or with a damaged one is refused too. The compiler, the
// build type and the machine that built either side are not part of it.
//
// Launchers of other builds read this layout: the magic and the format come
// first and stay; anything else changes only with MODULE_STAMP_FORMAT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/SdkIdentity.h"
#include "host/Version.h"

inline constexpr char MODULE_STAMP_NOTE_OWNER[] = "krshell";
// A type of the owner's own; readelf shows it as unknown rather than as one
// of GNU's (1, 2, 0x100 and 0x101).
inline constexpr std::uint32_t MODULE_STAMP_NOTE_TYPE = 3;
// "KRMS" in the file, in this machine's byte order.
inline constexpr std::uint32_t MODULE_STAMP_MAGIC = 0x534d524b;
inline constexpr std::uint32_t MODULE_STAMP_FORMAT = 1;

// The note's descriptor. The texts are NUL-terminated and NUL-padded.
struct ModuleStamp {
    std::uint32_t magic;       // MODULE_STAMP_MAGIC
    std::uint32_t format;      // MODULE_STAMP_FORMAT
    char launcherVersion[32];  // KRSHELL_VERSION: "2.4.6"
    char sdkIdentity[68];      // KRSHELL_SDK_IDENTITY: 64 lowercase hexadecimal digits
};

// The whole note as it lies in the section: the ELF note header (name size,
// descriptor size, type), the owner's name, the descriptor.
struct ModuleStampNote {
    std::uint32_t ownerSize;
    std::uint32_t stampSize;
    std::uint32_t type;
    char owner[sizeof(MODULE_STAMP_NOTE_OWNER)];
    ModuleStamp stamp;
};
static_assert(sizeof(MODULE_STAMP_NOTE_OWNER) % 4 == 0 && sizeof(ModuleStamp) % 4 == 0,
              "a note's name and descriptor are padded to 4 bytes");
static_assert(sizeof(ModuleStampNote) ==
              3 * 4 + sizeof(MODULE_STAMP_NOTE_OWNER) + sizeof(ModuleStamp));
static_assert(sizeof(KRSHELL_VERSION) <= sizeof(ModuleStamp::launcherVersion),
              "the launcher version does not fit the stamp");
static_assert(sizeof(KRSHELL_SDK_IDENTITY) <= sizeof(ModuleStamp::sdkIdentity),
              "the SDK identity does not fit the stamp");

// The note that stamps a module as built for `launcherVersion` and
// `sdkIdentity`, which fit their fields.
constexpr ModuleStampNote makeModuleStampNote(const char* launcherVersion,
                                              const char* sdkIdentity) {
    ModuleStampNote note{};
    note.ownerSize = sizeof(note.owner);
    note.stampSize = sizeof(note.stamp);
    note.type = MODULE_STAMP_NOTE_TYPE;
    for (std::size_t i = 0; i < sizeof(note.owner); ++i) note.owner[i] = MODULE_STAMP_NOTE_OWNER[i];
    note.stamp.magic = MODULE_STAMP_MAGIC;
    note.stamp.format = MODULE_STAMP_FORMAT;
    for (std::size_t i = 0; launcherVersion[i] != '\0'; ++i) {
        note.stamp.launcherVersion[i] = launcherVersion[i];
    }
    for (std::size_t i = 0; sdkIdentity[i] != '\0'; ++i) note.stamp.sdkIdentity[i] = sdkIdentity[i];
    return note;
}

// This translation unit's stamp. Kept by the compiler and the linker
// (--gc-sections keeps notes) although nothing refers to it; aligned to 4
// like every note, where the compiler would align a record of this size
// wider.
[[gnu::used, gnu::section(".note.krshell.module"),
  gnu::aligned(4)]] static constexpr ModuleStampNote MODULE_STAMP =
    makeModuleStampNote(KRSHELL_VERSION, KRSHELL_SDK_IDENTITY);
