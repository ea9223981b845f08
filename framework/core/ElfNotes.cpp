/*
 * Extracts the notes from the PT_NOTE segments of an ELF shared object, read from a file path or
 * from bytes in memory. Both entry points wrap their source in an Input, and notesOf() checks the
 * identification, word size, byte order and file type against this process before walking the
 * program header table. Each range is checked against the input size by part() before it is read,
 * so a short or damaged file gives an Invalid failure. Notes from all note segments are appended
 * in header order, with limits on the number of headers and on the total of note bytes.
 */
#include "framework/core/ElfNotes.h"

#include <elf.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <type_traits>

namespace fw {
namespace {

// The ELF structures of this process: a module it loads has the same.
constexpr bool kWide = sizeof(void*) == 8;
using Ehdr = std::conditional_t<kWide, Elf64_Ehdr, Elf32_Ehdr>;
using Phdr = std::conditional_t<kWide, Elf64_Phdr, Elf32_Phdr>;
// A file is accepted only when its class and byte order match this process, so its headers can be
// loaded as native structs without byte swapping.
constexpr unsigned char kClass = kWide ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
// Name size, descriptor size and type.
constexpr std::uint64_t kNoteHeaderSize = 3 * sizeof(std::uint32_t);

// The file's bytes, from a file or from memory.
class Input {
  public:
    virtual ~Input() = default;
    virtual std::uint64_t size() const = 0;
    // The `length` bytes at `offset`, which the caller has checked lie
    // inside the file.
    virtual Result<std::string> bytesAt(std::uint64_t offset, std::size_t length) = 0;
};

// Holds a view of the caller's bytes, which must outlive the input.
class MemoryInput final : public Input {
  public:
    explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    // substr cannot go out of range here, because each caller has checked the range first.
    Result<std::string> bytesAt(std::uint64_t offset, std::size_t length) override {
        return std::string(bytes_.substr(offset, length));
    }

  private:
    std::string_view bytes_;
};

class FileInput final : public Input {
  public:
    FileInput(std::ifstream& stream, std::uint64_t size) : stream_(stream), size_(size) {}
    std::uint64_t size() const override { return size_; }
    Result<std::string> bytesAt(std::uint64_t offset, std::size_t length) override {
        std::string bytes(length, '\0');
        // Seeks before every read, so reads may come in any order; after a short read the stream
        // state is cleared so that later reads can still work.
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(bytes.data(), static_cast<std::streamsize>(length));
        if (!stream_ || static_cast<std::size_t>(stream_.gcount()) != length) {
            stream_.clear();
            return Result<std::string>::failure(ErrorKind::Io, "could not be read");
        }
        return bytes;
    }

  private:
    std::ifstream& stream_;
    std::uint64_t size_;
};

// A T copied from `bytes` at `at`; the caller has checked that it fits.
template <typename T>
T load(std::string_view bytes, std::uint64_t at) {
    // Copying with memcpy into a local avoids unaligned access, since the bytes sit in a
    // std::string with no alignment promise.
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

Status invalid(std::string why) {
    return Status::failure(ErrorKind::Invalid, std::move(why));
}

// The `length` bytes at `offset`, or a failure naming `what` when they do
// not lie inside the file.
Result<std::string> part(Input& input, std::uint64_t offset, std::uint64_t length,
                         const char* what) {
    // Written as length > size - offset so the check cannot wrap around, as offset + length could
    // for a huge length.
    if (offset > input.size() || length > input.size() - offset) {
        return invalid(std::string("the file ends before its ") + what + " (truncated or damaged)");
    }
    return input.bytesAt(offset, static_cast<std::size_t>(length));
}

// Appends the notes of one note segment. Each note is three words (name
// size, descriptor size, type), then the name and the descriptor, each
// padded to the segment's alignment (4, or 8 for 8-aligned segments).
Status splitNotes(std::string_view segment, std::uint64_t align, std::vector<ElfNote>& notes) {
    // Rounds up to a multiple of align: with align 4, a 5-byte name takes 8 bytes.
    const auto padded = [align](std::uint64_t size) { return (size + align - 1) / align * align; };
    std::uint64_t at = 0;
    // Stops once fewer than 12 bytes remain, so trailing padding shorter than a note header is
    // ignored.
    while (at < segment.size() && segment.size() - at >= kNoteHeaderSize) {
        const auto nameSize = load<std::uint32_t>(segment, at);
        const auto descriptorSize = load<std::uint32_t>(segment, at + 4);
        const auto type = load<std::uint32_t>(segment, at + 8);
        const std::uint64_t nameAt = at + kNoteHeaderSize;
        // Example: a name size of 4 at offset 0 puts the name at 12 and the descriptor at
        // padded(16) = 16.
        const std::uint64_t descriptorAt = padded(nameAt + nameSize);
        if (descriptorAt > segment.size() || descriptorSize > segment.size() - descriptorAt) {
            return invalid("a note runs past the end of its segment (truncated or damaged)");
        }
        ElfNote note;
        note.owner = std::string(segment.substr(nameAt, nameSize));
        // The file stores owner names with a trailing NUL; one such NUL is dropped, so "GNU\0"
        // becomes "GNU".
        if (!note.owner.empty() && note.owner.back() == '\0') note.owner.pop_back();
        note.type = type;
        note.descriptor = std::string(segment.substr(descriptorAt, descriptorSize));
        notes.push_back(std::move(note));
        // The next note starts at the padded end of this descriptor; when that reaches the
        // segment's end, the loop stops.
        at = padded(descriptorAt + descriptorSize);
    }
    return Status::ok();
}

Result<std::vector<ElfNote>> notesOf(Input& input) {
    using Notes = Result<std::vector<ElfNote>>;
    // Checks the size first so that reading the magic bytes stays inside the input.
    if (input.size() < SELFMAG) return invalid("not an ELF file");
    KR_TRY_ASSIGN(const std::string magic, input.bytesAt(0, SELFMAG));
    if (magic != std::string_view(ELFMAG, SELFMAG)) return invalid("not an ELF file");

    KR_TRY_ASSIGN(const std::string header, part(input, 0, sizeof(Ehdr), "ELF header"));
    const auto elf = load<Ehdr>(header, 0);
    if (elf.e_ident[EI_CLASS] != kClass || elf.e_ident[EI_DATA] != kByteOrder) {
        return invalid("an ELF file of another word size or byte order");
    }
    if (elf.e_type != ET_DYN) return invalid("an ELF file but not a shared object");
    std::vector<ElfNote> notes;
    // A file with no program headers has no notes, which is not an error.
    if (elf.e_phnum == 0) return notes;
    // The entry size must equal Phdr exactly, because each entry is loaded as one struct.
    if (elf.e_phentsize != sizeof(Phdr)) return invalid("program headers of an unknown size");
    if (elf.e_phnum > ElfNotes::MAX_PROGRAM_HEADERS) {
        return invalid("more than " + std::to_string(ElfNotes::MAX_PROGRAM_HEADERS) +
                       " program headers");
    }

    KR_TRY_ASSIGN(
        const std::string table,
        part(input, elf.e_phoff, std::uint64_t{elf.e_phnum} * sizeof(Phdr), "program headers"));
    std::uint64_t noteBytes = 0;
    for (std::uint64_t i = 0; i < elf.e_phnum; ++i) {
        const auto segment = load<Phdr>(table, i * sizeof(Phdr));
        if (segment.p_type != PT_NOTE) continue;
        // Comparing against the cap minus what has been counted keeps the check from overflowing;
        // noteBytes never exceeds MAX_NOTE_BYTES.
        if (segment.p_filesz > ElfNotes::MAX_NOTE_BYTES - noteBytes) {
            return invalid("more than " + std::to_string(ElfNotes::MAX_NOTE_BYTES) +
                           " bytes of notes");
        }
        noteBytes += segment.p_filesz;
        KR_TRY_ASSIGN(const std::string bytes,
                      part(input, segment.p_offset, segment.p_filesz, "notes"));
        // An alignment of 8 uses 8-byte padding; any other value, 0 and 1 included, is treated as
        // 4.
        KR_TRY(splitNotes(bytes, segment.p_align == 8 ? 8 : 4, notes));
    }
    return Notes(std::move(notes));
}

}  // namespace

Result<std::vector<ElfNote>> ElfNotes::read(const std::string& path) {
    std::error_code ec;
    // The size comes from the file system before the file is opened, and it bounds every later
    // range check.
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return Status::failure(ioErrorKind(ec.value()), "could not be read: " + ec.message());
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return Status::failure(ErrorKind::Io, "could not be opened");
    FileInput input(stream, size);
    return notesOf(input);
}

// The bytes are only read during the call; each returned note holds its own copies of its strings.
Result<std::vector<ElfNote>> ElfNotes::parse(std::string_view file) {
    MemoryInput input(file);
    return notesOf(input);
}

}  // namespace fw
