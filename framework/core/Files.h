// File handles: packaged assets (read only, resolved against the asset
// folder, the working directory unless set) and absolute paths.
//
// Writing through a handle creates missing parent folders. Operations that
// can fail return a Result; none of them throws. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Result.h"

namespace fw {

enum class FileType { Internal, Absolute };

// A file open for writing through its descriptor, without a stream buffer:
// each write() goes to the system at once, so a large piece costs one call.
// Closed when destroyed. Move only.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool isOpen() const { return fd_ >= 0; }
    // Writes all `n` bytes (partial writes and interruptions are carried
    // on). A failure says "cannot write <path>: <the system's reason>", of
    // the kind that fits it (NoSpace for a full device).
    Status write(const char* data, std::size_t n);
    // Closes the file; a failure (a delayed write error) as for write().
    Status close();

  private:
    int fd_ = -1;
    std::string path_;
};

class FileHandle {
  public:
    FileHandle() = default;
    FileHandle(std::string path, FileType type) : path_(std::move(path)), type_(type) {}

    // A packaged asset, relative to the asset folder.
    static FileHandle internal(std::string path) { return {std::move(path), FileType::Internal}; }
    // A path as given (absolute, or relative to the working directory).
    static FileHandle absolute(std::string path) { return {std::move(path), FileType::Absolute}; }

    // Where packaged assets are looked up; "" means the working directory.
    static void setAssetRoot(std::string root);
    static const std::string& assetRoot();

    const std::string& path() const { return path_; }
    FileType type() const { return type_; }
    // The path the handle resolves to on this machine.
    std::filesystem::path file() const;
    std::string name() const { return file().filename().string(); }

    bool exists() const;
    std::int64_t length() const;
    // Deletes the file; false when there was nothing to delete or it failed.
    bool deleteFile() const;
    Status renameTo(const FileHandle& target) const;

    Result<std::string> readString() const;
    Result<std::vector<std::uint8_t>> readBytes() const;

    // Replaces (or appends to) the file's content, creating parent folders.
    // Only "UTF-8" is accepted as the character set.
    Status writeString(std::string_view text, bool append,
                       std::string_view charset = "UTF-8") const;
    // An output stream on the file, creating parent folders; null on failure.
    Result<std::unique_ptr<std::ofstream>> write(bool append) const;
    // The file opened for writing through its descriptor (replaced, or
    // appended to), creating parent folders.
    Result<OutputFile> writeDirect(bool append) const;
    // An input stream on the file; null on failure.
    Result<std::unique_ptr<std::ifstream>> read() const;

  private:
    Status checkWritable() const;

    std::string path_;
    FileType type_ = FileType::Absolute;
};

}  // namespace fw
