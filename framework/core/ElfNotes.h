// The notes of an ELF shared object (its PT_NOTE segments: owner name, type,
// descriptor), read from the file's headers without loading it, so that
// none of its code runs.
//
// The file is taken as untrusted input: it must be an ELF shared object of
// this process's word size and byte order, and every offset and size in its
// headers is checked against the file before it is used. A file that is not
// such an object, or whose headers point outside it, fails with kind Invalid
// and a message that says what is wrong ("not an ELF file", "ends inside its
// program headers", ...); a file that cannot be read fails with NotFound or
// Io. Only the headers and the note segments are read, at most
// MAX_NOTE_BYTES of notes in all. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Result.h"

namespace fw {

struct ElfNote {
    // The owner's name, without its terminating NUL ("GNU").
    std::string owner;
    std::uint32_t type = 0;
    // The descriptor's bytes.
    std::string descriptor;
};

class ElfNotes {
  public:
    // More program headers or note bytes than this is not a shared object
    // that the launcher loads: real ones have about ten program headers and
    // a few hundred bytes of notes.
    static constexpr std::size_t MAX_PROGRAM_HEADERS = 256;
    static constexpr std::size_t MAX_NOTE_BYTES = 64 * 1024;

    ElfNotes() = delete;

    // The notes of the file at `path`, in file order.
    static Result<std::vector<ElfNote>> read(const std::string& path);
    // The notes of a file whose bytes are `file`.
    static Result<std::vector<ElfNote>> parse(std::string_view file);
};

}  // namespace fw
