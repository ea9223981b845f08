/*
 * Reads, checks, writes and looks up the patch index, a JSON object holding a format number and,
 * for each file name, a list of patches keyed by the MD5 of the version each one applies to. It
 * also makes and applies binary patches: one zstd frame per patch, compressed with the old file as
 * a prefix and carrying the new content size and a checksum. Inputs are read through read-only
 * mappings refused above a byte limit. A patch is decoded straight into a mapped, pre-reserved
 * output file, verified by the frame's checksum, and its MD5 returned; on any failure applyPatch
 * removes the output.
 */
#include "filelist/Patches.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "filelist/ShellFiles.h"
#include "framework/core/Crypto.h"
#include "framework/core/Text.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;  // std::map: members in byte order of their names

// Every index error is an Invalid failure whose message starts with "patch index:".
fw::Status invalid(const std::string& why) {
    return fw::Status::failure(fw::ErrorKind::Invalid, "patch index: " + why);
}

// Only lowercase hex passes, so a 32-digit value holding an uppercase letter is refused here even
// though find compares ignoring case.
bool isMd5Hex(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The checks run in this order and the first one to fail is reported; a size of 0 is refused as
// well.
fw::Status checkEntry(const std::string& fileName, const PatchEntry& entry) {
    if (fileName.empty() || !ShellFiles::isSafeRelativeName(fileName)) {
        return invalid("\"" + fileName + "\" is not a plain relative name");
    }
    if (!isMd5Hex(entry.from)) return invalid(fileName + ": \"from\" is not an MD5 in hex");
    if (!isMd5Hex(entry.md5)) return invalid(fileName + ": \"md5\" is not an MD5 in hex");
    if (!PatchIndex::isPatchPath(entry.path)) {
        return invalid(fileName + ": \"" + entry.path + "\" is not a path below " +
                       PatchIndex::PATCH_DIR);
    }
    if (entry.size == 0) return invalid(fileName + ": \"size\" is not a positive integer");
    return fw::Status::ok();
}

// The error kind is derived from the errno value, and the message reads path, what failed, then
// the system's text for the error.
fw::Status ioFailure(const fs::path& file, const std::string& what, int error) {
    return fw::Status::failure(fw::ioErrorKind(error),
                               file.string() + ": " + what + ": " + std::strerror(error));
}

// A file descriptor, closed at the end of scope.
class Descriptor {
  public:
    // A negative value means no descriptor; a failed open is stored as -1 and the destructor then
    // closes nothing.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Any descriptor already held is closed before the new one is taken.
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now, for the error a close can report (a delayed write).
    int close() {
        // The member is set to -1 before closing, so the destructor does not close the descriptor
        // a second time; the result is 0 or the errno.
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// A mapping of a whole file, unmapped at the end of scope. An empty file
// maps to nothing.
class Mapping {
  public:
    Mapping() = default;
    ~Mapping() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // `fd` open for reading (and writing when `writable`), `size` bytes.
    int map(int fd, std::size_t size, bool writable) {
        // mmap refuses a zero length, so an empty file leaves data null and bytes() an empty span.
        if (size == 0) return 0;
        // A writable mapping is shared so writes reach the file; a read-only one is private and
        // never written.
        void* data = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                            writable ? MAP_SHARED : MAP_PRIVATE, fd, 0);
        // On failure the object stays empty and the errno is returned.
        if (data == MAP_FAILED) return errno;
        data_ = static_cast<std::uint8_t*>(data);
        size_ = size;
        return 0;
    }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Writes dirty pages back; 0 or the errno.
    int sync() const {
        if (data_ == nullptr) return 0;
        // MS_SYNC makes the call wait until the pages are written, so errors surface here.
        return ::msync(data_, size_, MS_SYNC) == 0 ? 0 : errno;
    }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A regular file opened for reading and mapped, refused when longer than
// `maxBytes`.
struct InputFile {
    Descriptor fd{-1};
    Mapping mapping;
};

// The steps are open, stat, regular-file check, size check and map; on any failure the descriptor
// stays in input and is closed when input goes away.
fw::Status openInput(const fs::path& file, std::uint64_t maxBytes, InputFile& input) {
    input.fd.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.fd.get() < 0) return ioFailure(file, "cannot open", errno);
    struct stat info {};
    if (::fstat(input.fd.get(), &info) != 0) return ioFailure(file, "cannot read", errno);
    // Directories, pipes and devices are refused before their size is trusted or mapped.
    if (!S_ISREG(info.st_mode)) {
        return fw::Status::failure(fw::ErrorKind::Invalid, file.string() + ": not a regular file");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > maxBytes) {
        return fw::Status::failure(fw::ErrorKind::Invalid, file.string() + ": " +
                                                               std::to_string(size) +
                                                               " bytes, more than the limit of " +
                                                               std::to_string(maxBytes));
    }
    if (const int error =
            input.mapping.map(input.fd.get(), static_cast<std::size_t>(size), false)) {
        return ioFailure(file, "cannot map", error);
    }
    return fw::Status::ok();
}

// The window (as a power of two) that holds the old and the new version of
// a file of at most `size` bytes together: what a patch needs to refer back
// to any byte of the old version from any byte of the new one.
int windowLogFor(std::uint64_t size) {
    // The window covers twice the size: for 1000 bytes the bit width is 10, so the log is 11 and
    // the window 2048. The clamp to zstd's bounds raises small sizes, including 0, to zstd's
    // lowest window.
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    const int log = static_cast<int>(std::bit_width(size)) + 1;
    return std::clamp(log, bounds.lowerBound, bounds.upperBound);
}

// What the start of a zstd frame states (RFC 8878, 3.1.1.1), read by hand:
// zstd's own reader of it is not part of its stable interface.
struct FrameHeader {
    bool checksum = false;
    std::uint64_t windowSize = 0;  // none stated: the content size
};

std::optional<FrameHeader> readFrameHeader(std::span<const std::uint8_t> frame) {
    // Six bytes are the magic number, the descriptor byte and one byte after it, which is the
    // window byte when present.
    if (frame.size() < 6) return std::nullopt;
    // The fourth byte is widened before the 24-bit shift, since a shift of the promoted int would
    // overflow for byte values of 0x80 and above.
    const std::uint32_t magic = frame[0] | (frame[1] << 8) | (frame[2] << 16) |
                                (static_cast<std::uint32_t>(frame[3]) << 24);
    if (magic != ZSTD_MAGICNUMBER) return std::nullopt;
    const std::uint8_t descriptor = frame[4];
    FrameHeader header;
    // In the descriptor byte, bit 2 is the content-checksum flag and bit 5 the single-segment
    // flag.
    header.checksum = (descriptor & 0x04) != 0;
    const bool singleSegment = (descriptor & 0x20) != 0;
    // A single-segment frame has no window byte, so windowSize stays 0.
    if (!singleSegment) {
        const std::uint8_t window = frame[5];
        // The high five bits give the exponent and the low three add eighths. Byte 0x58 gives 1 <<
        // 21, about 2 MiB; byte 0x5A adds two eighths, giving 2,621,440 bytes.
        const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
        header.windowSize = base + (base / 8) * (window & 0x07);
    }
    return header;
}

// Deleters that let unique_ptr free zstd contexts on every return path.
struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The message ends with zstd's name for the error code.
fw::Status zstdFailure(fw::ErrorKind kind, const std::string& what, std::size_t code) {
    return fw::Status::failure(kind, what + ": " + ZSTD_getErrorName(code));
}

// Opens both inputs under limits, checks the frame's header, size, window and trailing bytes, then
// decodes with the old file as prefix straight into the output mapping. The MD5 is taken from the
// mapped result before it is synced and closed.
fw::Result<AppliedPatch> applyInto(const fs::path& oldFile, const fs::path& patchFile,
                                   const fs::path& outFile, std::uint64_t maxBytes) {
    using Failure = fw::Result<AppliedPatch>;
    InputFile old;
    KR_TRY(openInput(oldFile, maxBytes, old));
    // A patch is never longer than zstd's bound for the largest result
    // (which is none for limits beyond what zstd takes at all).
    const std::uint64_t patchLimit = maxBytes < (std::uint64_t{1} << 62)
                                         ? ZSTD_compressBound(static_cast<std::size_t>(maxBytes))
                                         : maxBytes;
    InputFile patch;
    KR_TRY(openInput(patchFile, patchLimit, patch));
    const std::span<const std::uint8_t> frame = patch.mapping.bytes();
    // Frame problems are Invalid failures prefixed with the patch file's path.
    auto damaged = [&](const std::string& why) {
        return Failure::failure(fw::ErrorKind::Invalid, patchFile.string() + ": " + why);
    };

    const std::optional<FrameHeader> header = readFrameHeader(frame);
    // A frame whose content size is not stated is refused, so the output can be sized and reserved
    // before decoding.
    const unsigned long long contentSize = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (!header || contentSize == ZSTD_CONTENTSIZE_ERROR) return damaged("not a zstd frame");
    if (contentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
        return damaged("the frame does not state its content size");
    }
    // The stated size is checked before anything is created or reserved, so a large claim never
    // touches the disk.
    if (contentSize > maxBytes) {
        return damaged("the result would be " + std::to_string(contentSize) +
                       " bytes, more than the limit of " + std::to_string(maxBytes));
    }
    // Without the checksum, a patch applied to the wrong old version would not be caught, because
    // only the checksum reveals it.
    if (!header->checksum) return damaged("the frame carries no content checksum");
    // zstd's decoder checks the window only when it streams; the result is
    // decoded in one piece here, so the limit is checked by hand as well.
    const int windowLogMax = windowLogFor(maxBytes);
    // For a limit of 1000 bytes the largest window allowed is 2048; a window byte of 0 gives 1024
    // and passes. A single-segment frame states a window of 0 and always passes, its content size
    // being capped already.
    if (header->windowSize > (std::uint64_t{1} << windowLogMax)) {
        return damaged("the frame's window is larger than the limit allows");
    }
    // The frame must fill the file exactly, so a second frame or trailing bytes are refused.
    const std::size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    if (ZSTD_isError(frameSize)) return damaged("the frame is cut short or damaged");
    if (frameSize != frame.size()) return damaged("bytes follow the frame");

    std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    if (!context) return Failure::failure("zstd: out of memory");
    // The window cap is set before the prefix is referenced; both are set on a fresh context, and
    // any error from either aborts before the output file is created.
    std::size_t code = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, windowLogMax);
    if (!ZSTD_isError(code)) {
        code = ZSTD_DCtx_refPrefix(context.get(), old.mapping.data(), old.mapping.size());
    }
    if (ZSTD_isError(code)) return zstdFailure(fw::ErrorKind::Failed, "zstd", code);

    // The result goes straight into a mapping of the output file, its
    // blocks reserved first: a full device fails here, not with a signal
    // while writing through the mapping.
    const auto size = static_cast<std::size_t>(contentSize);
    // O_TRUNC drops any longer earlier content, so no stale tail follows the result.
    Descriptor out(::open(outFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) return ioFailure(outFile, "cannot create", errno);
    if (size > 0) {
        // posix_fallocate returns its error number directly instead of setting errno, hence the
        // value is passed on as is.
        if (const int error = ::posix_fallocate(out.get(), 0, static_cast<off_t>(size))) {
            return ioFailure(outFile, "cannot reserve " + std::to_string(size) + " bytes", error);
        }
    }
    Mapping result;
    // An empty result maps nothing and leaves result.data() null.
    if (const int error = result.map(out.get(), size, true)) {
        return ioFailure(outFile, "cannot map", error);
    }
    // For an empty result, a one-byte local is passed as the destination with a capacity of 0,
    // since the mapping has no address to give.
    std::uint8_t none = 0;
    code = ZSTD_decompressDCtx(context.get(), size > 0 ? result.data() : &none, size, frame.data(),
                               frame.size());
    if (ZSTD_isError(code)) {
        // A checksum mismatch is reported as a damaged patch or a wrong old file, the two causes
        // that lead to it.
        if (ZSTD_getErrorCode(code) == ZSTD_error_checksum_wrong) {
            return damaged("the result's checksum differs: a damaged patch, or " +
                           oldFile.string() + " is not the version it applies to");
        }
        return zstdFailure(fw::ErrorKind::Invalid, patchFile.string() + ": cannot apply", code);
    }
    // The return value is the number of bytes written; fewer than the frame states means the
    // content ran short.
    if (code != size) return damaged("the frame holds fewer bytes than it states");

    AppliedPatch applied;
    applied.size = size;
    KR_TRY_ASSIGN(applied.md5, fw::md5Hex(result.bytes()));
    // msync reports write errors on the mapped pages and close reports delayed ones; both are
    // checked before success is returned.
    if (const int error = result.sync()) return ioFailure(outFile, "cannot write", error);
    if (const int error = out.close()) return ioFailure(outFile, "cannot write", error);
    return applied;
}

}  // namespace

// A path passes only when it starts with PATCH_DIR and is longer than it, contains none of the
// refused characters, and every segment is non-empty and neither "." nor "..".
bool PatchIndex::isPatchPath(std::string_view path) {
    const std::string_view dir = PATCH_DIR;
    if (path.size() <= dir.size() || path.substr(0, dir.size()) != dir) return false;
    // Control characters, DEL, backslash and the URL characters %, ? and # are refused; bytes from
    // 0x80 up are allowed.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '%' || c == '?' || c == '#') return false;
    }
    std::size_t start = 0;
    // The last pass starts one past the final slash, so a trailing slash yields an empty segment
    // and is refused; a double slash is refused the same way.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// Checks the size cap, parses the JSON, requires the exact format number and a "patches" object,
// then reads each file's array entry by entry. The first problem found ends the parse with its
// message.
fw::Result<PatchIndex> PatchIndex::parse(std::string_view text) {
    if (text.size() > MAX_INDEX_BYTES) {
        return invalid(std::to_string(text.size()) + " bytes, more than the limit of " +
                       std::to_string(MAX_INDEX_BYTES));
    }
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        return invalid(std::string("not JSON: ") + e.what());
    }
    if (!json.is_object()) return invalid("not a JSON object");
    const auto format = json.find("format");
    // is_number_integer accepts both signed and unsigned integers, and a float such as 1.0 is
    // refused.
    if (format == json.end() || !format->is_number_integer() ||
        format->get<std::int64_t>() != FORMAT) {
        return invalid("\"format\" is not " + std::to_string(FORMAT));
    }
    const auto patches = json.find("patches");
    if (patches == json.end() || !patches->is_object())
        return invalid("\"patches\" is not an object");

    PatchIndex index;
    for (const auto& [fileName, entries] : patches->items()) {
        if (!entries.is_array()) return invalid(fileName + ": not an array");
        // The list is created before its entries are read, which is why an empty array is erased
        // again below.
        std::vector<PatchEntry>& list = index.files_[fileName];
        for (const Json& item : entries) {
            if (!item.is_object()) return invalid(fileName + ": an entry is not an object");
            PatchEntry entry;
            // Each pair names a member and the field it fills; all three must be JSON strings.
            for (auto [member, target] :
                 {std::pair{"from", &entry.from}, std::pair{"path", &entry.path},
                  std::pair{"md5", &entry.md5}}) {
                const auto value = item.find(member);
                if (value == item.end() || !value->is_string()) {
                    return invalid(fileName + ": \"" + member + "\" is not text");
                }
                *target = value->get<std::string>();
            }
            const auto size = item.find("size");
            // The JSON library stores non-negative integers as unsigned, so negative numbers and
            // fractions are refused here, while 0 passes and is refused by checkEntry.
            if (size == item.end() || !size->is_number_unsigned()) {
                return invalid(fileName + ": \"size\" is not a positive integer");
            }
            entry.size = size->get<std::uint64_t>();
            KR_TRY(checkEntry(fileName, entry));
            // Both values have passed the lowercase check, so exact comparison finds every
            // duplicate that a case-insensitive one would.
            for (const PatchEntry& earlier : list) {
                if (earlier.from == entry.from) {
                    return invalid(fileName + ": two patches from " + entry.from);
                }
            }
            list.push_back(std::move(entry));
        }
        // Files listed with an empty array leave no entry behind.
        if (list.empty()) index.files_.erase(fileName);
    }
    return index;
}

fw::Result<PatchIndex> PatchIndex::read(const fs::path& file) {
    InputFile input;
    // The index file is held to the same cap as parse checks, so an oversized file is refused
    // before it is mapped.
    KR_TRY(openInput(file, MAX_INDEX_BYTES, input));
    const std::span<const std::uint8_t> bytes = input.mapping.bytes();
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Object members come out sorted by name, so the text always has "format" before "patches" and
// each entry's members in the same order, while entries keep their list order.
std::string PatchIndex::toJson() const {
    Json patches = Json::object();
    for (const auto& [fileName, entries] : files_) {
        Json list = Json::array();
        for (const PatchEntry& entry : entries) {
            list.push_back({{"from", entry.from},
                            {"path", entry.path},
                            {"size", entry.size},
                            {"md5", entry.md5}});
        }
        patches[fileName] = std::move(list);
    }
    return Json{{"format", FORMAT}, {"patches", std::move(patches)}}.dump(2) + "\n";
}

// The match ignores case, so an uppercase MD5 from a caller still finds its entry; the pointer
// stays valid only until the next add to that file's list.
const PatchEntry* PatchIndex::find(const std::string& fileName, const std::string& fromMd5) const {
    const auto found = files_.find(fileName);
    if (found == files_.end()) return nullptr;
    for (const PatchEntry& entry : found->second) {
        if (fw::equalsIgnoreCase(entry.from, fromMd5)) return &entry;
    }
    return nullptr;
}

// The entry is checked before the map is touched, so a refused entry creates no empty list; an
// entry with the same "from" replaces the earlier one in place.
fw::Status PatchIndex::add(const std::string& fileName, PatchEntry entry) {
    KR_TRY(checkEntry(fileName, entry));
    std::vector<PatchEntry>& list = files_[fileName];
    for (PatchEntry& earlier : list) {
        if (earlier.from == entry.from) {
            earlier = std::move(entry);
            return fw::Status::ok();
        }
    }
    list.push_back(std::move(entry));
    return fw::Status::ok();
}

// Counts patches across all files, not file names.
std::size_t PatchIndex::size() const {
    std::size_t count = 0;
    for (const auto& [fileName, entries] : files_) count += entries.size();
    return count;
}

int maxPatchLevel() {
    return ZSTD_maxCLevel();
}

fw::Result<std::vector<std::uint8_t>> makePatch(std::span<const std::uint8_t> oldBytes,
                                                std::span<const std::uint8_t> newBytes, int level) {
    using Failure = fw::Result<std::vector<std::uint8_t>>;
    // The level must lie from 1 to zstd's maximum; 0 and negative levels are refused.
    if (level < 1 || level > maxPatchLevel()) {
        return Failure::failure(fw::ErrorKind::Invalid, "patch level " + std::to_string(level) +
                                                            " is not 1 to " +
                                                            std::to_string(maxPatchLevel()));
    }
    std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    if (!context) return Failure::failure("zstd: out of memory");
    // The window is sized for the larger of the two versions, so a reference can reach any byte of
    // the old version.
    const std::uint64_t larger = std::max(oldBytes.size(), newBytes.size());
    // The content size and checksum flags are what applyInto requires, and long-distance matching
    // helps find matches across the old prefix.
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_windowLog, windowLogFor(larger)},
        {ZSTD_c_contentSizeFlag, 1},
        {ZSTD_c_checksumFlag, 1},
    };
    for (const auto& [parameter, value] : parameters) {
        const std::size_t code = ZSTD_CCtx_setParameter(context.get(), parameter, value);
        if (ZSTD_isError(code)) return zstdFailure(fw::ErrorKind::Failed, "zstd", code);
    }
    // The prefix is set after the parameters and applies only to the one compression that follows.
    std::size_t code = ZSTD_CCtx_refPrefix(context.get(), oldBytes.data(), oldBytes.size());
    if (ZSTD_isError(code)) return zstdFailure(fw::ErrorKind::Failed, "zstd", code);
    // A buffer of zstd's bound for the new size always holds the frame, so one call suffices; it
    // is then cut to the written length.
    std::vector<std::uint8_t> patch(ZSTD_compressBound(newBytes.size()));
    code =
        ZSTD_compress2(context.get(), patch.data(), patch.size(), newBytes.data(), newBytes.size());
    if (ZSTD_isError(code)) return zstdFailure(fw::ErrorKind::Failed, "zstd", code);
    patch.resize(code);
    return patch;
}

fw::Result<std::vector<std::uint8_t>> makePatch(const fs::path& oldFile, const fs::path& newFile,
                                                int level) {
    // Making a patch applies no size limit to either file.
    const std::uint64_t any = std::numeric_limits<std::uint64_t>::max();
    InputFile oldInput;
    KR_TRY(openInput(oldFile, any, oldInput));
    InputFile newInput;
    KR_TRY(openInput(newFile, any, newInput));
    return makePatch(oldInput.mapping.bytes(), newInput.mapping.bytes(), level);
}

fw::Result<AppliedPatch> applyPatch(const fs::path& oldFile, const fs::path& patchFile,
                                    const fs::path& outFile, std::uint64_t maxBytes) {
    std::error_code error;
    // An output path that does not exist yet makes equivalent return false with the error set, so
    // a new output file passes.
    for (const fs::path& input : {oldFile, patchFile}) {
        if (fs::equivalent(input, outFile, error)) {
            return fw::Result<AppliedPatch>::failure(
                fw::ErrorKind::Invalid,
                outFile.string() + ": the result would overwrite its input");
        }
    }
    auto applied = applyInto(oldFile, patchFile, outFile, maxBytes);
    // On failure the output is removed, so no partial result stays behind; a failure to remove it
    // is not reported.
    if (!applied) fs::remove(outFile, error);
    return applied;
}
