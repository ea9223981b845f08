// krshell-publish [--sign KEY [--release N] [--expires-in DAYS]]
//                 [--patch-from OLD_FOLDER ... [--patch-level N]] FOLDER DATE
// krshell-publish keygen KEY
//
// Writes FOLDER/configs/shell_file.json, the shell file list that the
// launcher fetches from the download server: every module file below FOLDER
// (except configs/) with its MD5, under DATE (a decimal integer; a later
// list must carry a greater date). Serve FOLDER as the platform folder
// ("<packageDownloadURL>dshell/ORBITA/" for the desktop) from any static
// HTTPS server or CDN.
//
// With --sign, also writes FOLDER/configs/shell_file.json.sig, the release
// signed with the Ed25519 private key in the PEM file KEY: the list's
// SHA-256, every file's SHA-256, the release number N (default: DATE; it
// must grow with every release) and the expiry, DAYS from now (default 30).
// A launcher that holds the public key trusts nothing else.
//
// With --patch-from (once for each earlier release, a folder published
// before, newest first), also writes patches from those releases' versions
// of the changed files to FOLDER/configs/patches/ and their index to
// FOLDER/configs/patches.json; --patch-level sets the compression level (1
// to 22; by default 19, or 9 for files of 8 MiB and more). Without it, no
// index is left in FOLDER.
//
// keygen writes a new Ed25519 private key to KEY (readable by its owner
// only; an existing file is never replaced) and prints the public key, the
// text that goes into the launcher's settings ("releaseKeys").
//
// Exit status: 0 written, 1 refused or failed (nothing written), 2 usage.
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "filelist/Patches.h"
#include "framework/core/Crypto.h"
#include "framework/core/Files.h"
#include "framework/core/Text.h"
#include "tools/krshell-publish/Publisher.h"

namespace {

constexpr const char* kUsage =
    "usage: krshell-publish [--sign KEY [--release N] [--expires-in DAYS]]\n"
    "                       [--patch-from OLD_FOLDER ... [--patch-level N]] FOLDER DATE\n"
    "       krshell-publish keygen KEY\n"
    "  writes FOLDER/configs/shell_file.json for the module files below FOLDER;\n"
    "  --sign also writes the signed release FOLDER/configs/shell_file.json.sig;\n"
    "  --patch-from (once per earlier release) also writes patches from the files\n"
    "  of OLD_FOLDER, an earlier published release, to FOLDER/configs/patches/ and\n"
    "  their index FOLDER/configs/patches.json\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

int keygen(const std::string& keyFile) {
    std::error_code error;
    if (std::filesystem::exists(keyFile, error)) {
        std::cerr << "krshell-publish: " << keyFile << " exists; a key is never replaced\n";
        return 1;
    }
    auto pair = fw::ed25519Generate();
    if (!pair) {
        std::cerr << "krshell-publish: " << pair.error() << '\n';
        return 1;
    }
    if (fw::Status written = writeAtomically(keyFile, pair->privatePem, true); !written) {
        std::cerr << "krshell-publish: " << written.message() << '\n';
        return 1;
    }
    std::cout << fw::toHex(pair->publicKey) << '\n';
    std::cerr << "krshell-publish: private key in " << keyFile
              << " (keep it off the download server); the public key above goes into the "
                 "launcher's settings.json as \"releaseKeys\": [\"...\"]\n";
    return 0;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);

    std::optional<std::string> keyFile;
    std::optional<std::int64_t> release;
    std::int64_t expiresInDays = 30;
    std::vector<std::filesystem::path> patchFrom;
    std::optional<std::int64_t> patchLevel;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--sign" && hasValue) {
            keyFile = args[++i];
        } else if (args[i] == "--patch-from" && hasValue) {
            patchFrom.emplace_back(args[++i]);
        } else if (args[i] == "--patch-level" && hasValue) {
            auto number = parsePublishDate(args[++i]);
            if (!number || *number < 1 || *number > maxPatchLevel()) return usage();
            patchLevel = *number;
        } else if ((args[i] == "--release" || args[i] == "--expires-in") && hasValue) {
            auto number = parsePublishDate(args[i + 1]);
            if (!number || *number <= 0) return usage();
            if (args[i] == "--release") {
                release = *number;
            } else {
                expiresInDays = *number;
            }
            ++i;
        } else if (args[i].rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2 || (!keyFile && release) || (patchFrom.empty() && patchLevel)) {
        return usage();
    }
    auto date = parsePublishDate(positional[1]);
    if (!date) {
        std::cerr << "krshell-publish: " << date.error() << '\n';
        return 2;
    }

    std::optional<ReleaseSigning> signing;
    if (keyFile) {
        auto pem = fw::FileHandle::absolute(*keyFile).readString();
        if (!pem) {
            std::cerr << "krshell-publish: " << pem.error() << '\n';
            return 1;
        }
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        signing = ReleaseSigning{*pem, release.value_or(*date), now + expiresInDays * 86400};
    }
    std::optional<PatchSources> patches;
    if (!patchFrom.empty()) {
        patches = PatchSources{patchFrom, static_cast<int>(patchLevel.value_or(0))};
    }
    auto list = publishFolder(positional[0], *date, signing ? &*signing : nullptr,
                              patches ? &*patches : nullptr);
    if (!list) {
        std::cerr << "krshell-publish: " << positional[0] << ": " << list.error() << '\n';
        return 1;
    }
    std::cout << list->listFile.string() << ": " << list->fileCount << " files, "
              << list->byteCount << " bytes, date " << *date << '\n';
    if (signing) {
        std::cout << list->envelopeFile.string() << ": release " << signing->release << ", expires "
                  << signing->expires << " (Unix time)\n";
    }
    if (patches) {
        std::cout << list->patchIndex.string() << ": " << list->patchesKept << " patches kept, "
                  << list->patchBytes << " bytes for " << list->patchedFileBytes
                  << " bytes of changed files; skipped " << list->patchesTooLarge
                  << " not under half the file's size, " << list->oldFilesUnmatched
                  << " earlier files not matching their list\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "krshell-publish: " << error.what() << '\n';
        return 1;
    }
}
