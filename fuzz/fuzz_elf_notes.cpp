// The ELF note reader on arbitrary bytes, as a downloaded module file can
// hold: notes or a failure, never a crash, a read outside the input or more
// notes than the limit allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/core/ElfNotes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const auto notes = fw::ElfNotes::parse(file);
    if (!notes) {
        if (notes.kind() != fw::ErrorKind::Invalid || notes.error().empty()) std::abort();
        return 0;
    }
    std::size_t bytes = 0;
    for (const fw::ElfNote& note : *notes) bytes += note.owner.size() + note.descriptor.size();
    if (bytes > fw::ElfNotes::MAX_NOTE_BYTES) std::abort();
    return 0;
}
