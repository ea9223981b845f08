/*
 * Checks a deployment the way the launcher meets it at start, reporting each problem as
 * report_.problem(subject, what is wrong, how the launcher reacts). run first makes a scratch
 * folder with an empty shell subfolder. It then reads config.json and sets the HTTP client's extra
 * CA file. Next it asks for the version and the query text, then downloads and parses the file
 * list. It judges the list's names and folder clashes against the scratch shell folder, and
 * finally fetches every accepted file. The folder is removed by the destructor, and only a missing
 * configuration or list ends the steps early.
 */
#include "tools/krshell-check/DeploymentCheck.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <system_error>

#include "filelist/ShellFiles.h"
#include "framework/core/Files.h"
#include "framework/core/Json.h"
#include "framework/core/Settings.h"
#include "framework/core/Text.h"
#include "framework/net/Http.h"
#include "framework/net/Url.h"
#include "host/BaseShellConstants.h"
#include "tools/krshell-check/LauncherRequests.h"
#include "tools/krshell-check/TextFaults.h"

namespace fs = std::filesystem;
using TextFaults::visible;

namespace {

constexpr const char* SHELL_FOLDER = "shell";
constexpr const char* LIST_FILE = "shell_file.json";
// Caps how many items joined() spells out.
constexpr std::size_t MAX_LISTED_FAULTS = 10;

const std::string GOES_NO_FURTHER = " and goes no further";

std::string quoted(const std::string& message) {
    return "shows \"" + message + "\"";
}

// Lists up to MAX_LISTED_FAULTS items and then counts the rest. For example, 12 items give the
// first 10 separated by commas, followed by " and 2 more".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < MAX_LISTED_FAULTS; ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    if (items.size() > MAX_LISTED_FAULTS) {
        text += " and " + std::to_string(items.size() - MAX_LISTED_FAULTS) + " more";
    }
    return text;
}

// FileHandler::Compare's reading of a list's "date": a JSON integer, or a
// text holding a decimal integer and nothing else.
std::string dateFault(const fw::json::Tree& list) {
    // Returns "" when the date is acceptable. A negative integer passes, but an unsigned one above
    // INT64_MAX fails. A text is parsed into an int64, so "-5" passes while "12a", " 12" and ""
    // fail. A float or any other JSON type falls through to the final message.
    auto member = list.find("date");
    if (member == list.end()) return "it has no \"date\"";
    if (member->is_number_integer()) {
        if (member->is_number_unsigned() &&
            member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return "its \"date\" is out of range";
        }
        return "";
    }
    if (member->is_string()) {
        const std::string& text = member->get_ref<const std::string&>();
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        auto [next, error] = std::from_chars(text.data(), end, value);
        if (!text.empty() && error == std::errc() && next == end) return "";
    }
    return "its \"date\" " + member->dump() + " is not a decimal integer";
}

// The switch returns for each of the three Platform values; the final return is reached only for a
// value outside them.
std::string versionConsequence(Platform platform) {
    switch (platform) {
        case Platform::Desktop:
            return quoted(LauncherRequests::OUTDATED_MESSAGE) + GOES_NO_FURTHER;
        case Platform::Ios:
            return "offers its update (\"New Update Available\")" + GOES_NO_FURTHER;
        case Platform::Other:
            return "installs its update package before it goes on";
    }
    return "asks for an update";
}

}  // namespace

DeploymentCheck::DeploymentCheck(CheckOptions options, Report& report)
    : options_(std::move(options)), report_(report) {}

// scratch_ stays empty until run has made the folder. Removal errors are ignored because a
// destructor has nowhere to report them.
DeploymentCheck::~DeploymentCheck() {
    if (scratch_.empty()) return;
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
}

// Counts the certificates by parsing until a read fails, freeing each one at once because only the
// count matters. Clearing the OpenSSL error queue on both paths keeps this thread's queue from
// holding entries that later OpenSSL calls would see.
fw::Status DeploymentCheck::readCaFile(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) {
        ERR_clear_error();
        return fw::Status::failure(fw::ErrorKind::Io, path + ": cannot be read");
    }
    std::size_t count = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_free(cert);
        ++count;
    }
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(bio);
    if (count == 0) {
        return fw::Status::failure(fw::ErrorKind::Invalid, path + ": holds no PEM certificate");
    }
    return fw::Status::ok();
}

fw::Status DeploymentCheck::run() {
    std::error_code error;
    // mkdtemp replaces the trailing XXXXXX in place through pattern.data(). If temp_directory_path
    // fails, mkdtemp is skipped and the error_code's value is reported instead of errno.
    std::string pattern = (fs::temp_directory_path(error) / "krshell-check-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) {
        return fw::Status::failure(fw::ioErrorKind(error ? error.value() : errno),
                                   "cannot make a temporary folder");
    }
    // Set only once the folder exists, so the destructor removes only what run made.
    scratch_ = pattern;
    fs::create_directory(scratch_ / SHELL_FOLDER, error);
    if (error) {
        return fw::Status::failure(fw::ioErrorKind(error.value()),
                                   (scratch_ / SHELL_FOLDER).string() + ": " + error.message());
    }

    std::optional<BasedConfigs> configs = readConfig();
    // A configuration that cannot be read was reported by readConfig, and without it nothing else
    // can be checked.
    if (!configs) return fw::Status::ok();
    // Runs before the first fetch, so every request of the run trusts the same CA set.
    trustCas();
    // A version problem does not stop the run. A missing or failed query text leaves `query`
    // empty, and the file requests are then made without it.
    checkVersion(*configs);
    std::optional<std::string> query = checkQueryText(*configs);

    if (!configs->packageDownloadURL) {
        report_.problem(
            "config", options_.configFile + ": no packageDownloadURL",
            quoted(LauncherRequests::ERROR_MESSAGE) + " after the query text" + GOES_NO_FURTHER);
        return fw::Status::ok();
    }
    const std::string& package = *configs->packageDownloadURL;
    const std::string shellFolderUrl = LauncherRequests::shellFolderUrl(package, options_.platform);
    // shellFolderUrl is built first so that the report shows the URL the launcher would actually
    // use. An empty packageDownloadURL is reported here too.
    if (package.empty() || package.back() != '/') {
        report_.problem("config",
                        options_.configFile + ": packageDownloadURL " + visible(package) +
                            " does not end in \"/\"",
                        "appends the platform folder directly: " + shellFolderUrl);
    }
    std::optional<std::vector<PackageFiles>> list = checkList(shellFolderUrl);
    if (!list) return fw::Status::ok();
    // counts_.listed counts every entry, duplicates included. checkEntries must run before
    // checkFolders and checkFiles, because both of them skip targets it marked as not fetched.
    counts_.listed = list->size();
    const std::vector<Target> targets = checkEntries(*list);
    checkFolders(targets);
    checkFiles(targets, shellFolderUrl, query);
    return fw::Status::ok();
}

// --- The packaged files ---------------------------------------------------------

std::optional<BasedConfigs> DeploymentCheck::readConfig() {
    auto configs = fw::json::readFile<BasedConfigs>(fw::FileHandle::absolute(options_.configFile),
                                                    fw::json::Mapping::Strict);
    if (!configs) {
        report_.problem(
            "config", configs.error(),
            quoted(LauncherRequests::ERROR_MESSAGE) + " at every start" + GOES_NO_FURTHER);
        return std::nullopt;
    }
    return std::move(*configs);
}

void DeploymentCheck::trustCas() {
    // Without --settings, settings.json is looked for in the config file's folder.
    const fs::path settingsFile =
        options_.settingsFile
            ? fs::path(*options_.settingsFile)
            : fs::path(options_.configFile).parent_path() / fw::Settings::FILE_NAME;
    std::optional<std::string> caFile = options_.caFile;
    std::error_code error;
    // If exists() fails, its error_code leaves the result false, so the settings are treated as
    // absent.
    if (fs::exists(settingsFile, error)) {
        fw::Result<fw::SettingsFile> read =
            fw::Settings::read(fw::FileHandle::absolute(settingsFile.string()));
        if (!read) {
            report_.problem("settings", read.error(),
                            "ignores the whole file: no caFile, no download host, no voice server");
            // An unreadable file is replaced by an empty SettingsFile, so the warning and error
            // loops find nothing and no caFile comes from it.
            read = fw::SettingsFile{};
        }
        for (const std::string& warning : read->warnings) {
            report_.problem("settings", warning, "ignores this member (a misspelt name?)");
        }
        for (const std::string& dropped : read->errors) {
            report_.problem("settings", dropped, "goes on without this setting");
        }
        const fw::Settings* settings = &read->settings;
        // --ca-file wins: the caFile from settings.json is used only when none was given on the
        // command line.
        if (!caFile && settings->caFile && !settings->caFile->empty()) {
            // Resolved against the asset folder, where settings.json is.
            caFile = (settingsFile.parent_path() / *settings->caFile).string();
            if (fw::Status readable = readCaFile(*caFile); !readable) {
                report_.problem("settings", "caFile " + readable.message(),
                                "trusts only the system's CAs");
            }
        }
    }
    // Always set, so that the client never reads a settings.json of its own.
    fw::Net::setExtraCaFile(caFile.value_or(""));
}

// --- The version and the query text ------------------------------------------------

void DeploymentCheck::checkVersion(const BasedConfigs& configs) {
    if (!configs.versionCheckRequestURL) {
        report_.problem(
            "config", options_.configFile + ": no versionCheckRequestURL",
            quoted(LauncherRequests::ERROR_MESSAGE) + " at every start" + GOES_NO_FURTHER);
        return;
    }
    const fw::HttpRequest request = LauncherRequests::versionCheck(*configs.versionCheckRequestURL);
    const std::string url = LauncherRequests::sentUrl(request);
    const Fetched answer = Fetcher::fetch(request, FetchMode::Text);
    if (std::string fault = faultOf(answer); !fault.empty()) {
        report_.problem("version", url + ": " + fault,
                        quoted(LauncherRequests::VERSION_FAILED_MESSAGE) + GOES_NO_FURTHER);
        return;
    }
    const std::string expected = options_.expectedVersion.value_or(BaseShellConstants::VERSION);
    // Blankness is tested before equality, so a blank answer gets its own consequence and not the
    // mismatch one.
    if (TextFaults::isBlank(answer.body)) {
        report_.problem("version", url + " answers a blank text " + visible(answer.body),
                        "asks again at once, without end, and never leaves \"Checking version\"");
    } else if (answer.body != expected) {
        report_.problem("version",
                        url + " answers " + visible(answer.body) + ", the launcher expects " +
                            visible(expected) + " (compared exactly: a line break or space counts)",
                        versionConsequence(options_.platform));
    }
}

std::optional<std::string> DeploymentCheck::checkQueryText(const BasedConfigs& configs) {
    if (!configs.QueryStringRequestURL) {
        report_.problem(
            "config", options_.configFile + ": no QueryStringRequestURL",
            quoted(LauncherRequests::ERROR_MESSAGE) + " after the version check" + GOES_NO_FURTHER);
        return std::nullopt;
    }
    const fw::HttpRequest request = LauncherRequests::queryText(*configs.QueryStringRequestURL);
    const std::string url = LauncherRequests::sentUrl(request);
    const Fetched answer = Fetcher::fetch(request, FetchMode::Text);
    if (std::string fault = faultOf(answer); !fault.empty()) {
        report_.problem("query text", url + ": " + fault,
                        "goes on without a new one: module URLs carry the query text of an "
                        "earlier attempt or, on a first start, a random number");
        return std::nullopt;
    }
    // A query text with faults is still returned, so the file requests carry it just as the
    // launcher's would.
    if (std::vector<std::string> faults = TextFaults::queryFaults(answer.body); !faults.empty()) {
        report_.problem("query text",
                        url + " answers " + visible(answer.body) +
                            ", which a URL query cannot carry: " + joined(faults),
                        "trims it and percent-encodes the rest, sending \"?" +
                            fw::urlQueryText(answer.body) +
                            "\" with every module URL: make sure a CDN token still reads so");
    }
    return answer.body;
}

// --- The list ------------------------------------------------------------------------

std::optional<std::vector<PackageFiles>> DeploymentCheck::checkList(
    const std::string& shellFolderUrl) {
    const fw::HttpRequest request = LauncherRequests::serverList(shellFolderUrl);
    const std::string url = LauncherRequests::sentUrl(request);
    const Fetched answer = Fetcher::fetch(request, FetchMode::Text);
    if (std::string fault = faultOf(answer); !fault.empty()) {
        report_.problem("list", url + ": " + fault,
                        quoted(LauncherRequests::VERSION_FAILED_MESSAGE) + GOES_NO_FURTHER);
        return std::nullopt;
    }

    // The launcher reads the list from the file it downloaded it into.
    const std::string path = (scratch_ / LIST_FILE).string();
    if (fw::Status written = fw::FileHandle::absolute(path).writeString(answer.body, false);
        !written) {
        report_.problem("list", url + ": cannot keep it for reading: " + written.message(),
                        "cannot be judged by this check");
        return std::nullopt;
    }
    fw::Result<std::vector<PackageFiles>> list = ShellFiles::getFilesListAL(path);
    if (!list) {
        std::string reason = list.error();
        // An error starting with "path: " (rfind at 0 is a starts-with test) loses that prefix, so
        // the report names the URL instead of the scratch file.
        if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        report_.problem("list", url + ": " + reason,
                        quoted(LauncherRequests::ERROR_MESSAGE) + GOES_NO_FURTHER);
        return std::nullopt;
    }
    // The date is checked only after the list parses, and a bad date does not stop the run.
    checkDate(url, answer.body);

    const std::string lobby = LauncherRequests::lobbyListName(options_.platform);
    bool lobbyListed = false;
    // Every entry is compared against the platform's lobby name, and any match counts.
    for (const PackageFiles& entry : *list) lobbyListed = lobbyListed || entry.fileName == lobby;
    if (!lobbyListed) {
        report_.problem("list", url + " does not list the lobby module " + lobby,
                        "downloads the files but never loads a lobby: the loading screen stays");
    }
    return std::move(*list);
}

void DeploymentCheck::checkDate(const std::string& url, const std::string& body) {
    // The body is parsed again because PackageFiles entries do not carry the list's top-level
    // "date".
    fw::Result<fw::json::Tree> tree = fw::json::parse(body);
    if (!tree) return;  // getFilesListAL has read it
    if (std::string fault = dateFault(*tree); !fault.empty()) {
        report_.problem("list", url + ": " + fault,
                        "takes its date as 0: a device holding a list with a later date never "
                        "applies this one");
    }
}

// Each name becomes one Target, and byName maps it to its index in `targets`. A later duplicate is
// compared with the first entry's checksum, case-insensitively. If they differ, or the duplicate
// has none, it is reported and the first's checksum is cleared so the digest is not compared. For
// example, "a.js" with AB..., then ab... (no report), then CD... (reported) leaves a.js without a
// checksum. Once the checksum is cleared, further duplicates pass silently.
std::vector<DeploymentCheck::Target> DeploymentCheck::checkEntries(
    const std::vector<PackageFiles>& list) {
    const std::string shellDir = (scratch_ / SHELL_FOLDER).string() + "/";
    std::vector<Target> targets;
    std::map<std::string, std::size_t> byName;
    for (const PackageFiles& entry : list) {
        const std::string subject = "file " + entry.fileName;
        if (auto known = byName.find(entry.fileName); known != byName.end()) {
            Target& first = targets[known->second];
            const bool same = first.checksum && entry.checksum &&
                              fw::equalsIgnoreCase(*first.checksum, *entry.checksum);
            if (first.checksum && !same) {
                report_.problem(subject,
                                "listed again with checksum " +
                                    (entry.checksum ? visible(*entry.checksum) : "null") +
                                    " after " + visible(*first.checksum),
                                "downloads it once and fails the entry it does not match: " +
                                    quoted(fileFailed(entry.fileName)));
                first.checksum.reset();
            }
            continue;
        }
        byName.emplace(entry.fileName, targets.size());
        Target target{entry.fileName, entry.checksum, true};

        // The stored name is resolved inside the scratch shell folder. A refusal is reported with
        // the scratch path replaced, and the target is kept but not fetched.
        fw::Result<std::string> inside =
            ShellFiles::resolveInside(shellDir, LauncherRequests::storedName(entry.fileName));
        if (!inside) {
            report_.problem(subject, withoutScratch(inside.error()),
                            "refuses it: " + quoted(fileFailed(entry.fileName)));
            target.fetched = false;
        }
        // The checksum is judged even for a refused name, so one entry can produce two problems.
        if (!entry.checksum) {
            report_.problem(subject, "the list gives it no checksum (null)",
                            "can never verify it: " + quoted(fileFailed(entry.fileName)));
        } else if (!TextFaults::isMd5Hex(*entry.checksum)) {
            report_.problem(
                subject,
                "its checksum " + visible(*entry.checksum) + " is not 32 hexadecimal digits",
                "can never verify it: " + quoted(fileFailed(entry.fileName)));
            // A malformed checksum is cleared so the digest comparison is skipped, but the file is
            // still fetched.
            target.checksum.reset();
        }
        targets.push_back(std::move(target));
    }
    return targets;
}

void DeploymentCheck::checkFolders(const std::vector<Target>& targets) {
    // Holds the stored names of the targets that will be fetched. Only these can clash as files.
    std::set<std::string> stored;
    for (const Target& target : targets) {
        if (target.fetched) stored.insert(LauncherRequests::storedName(target.name));
    }
    std::set<std::string> reported;
    for (const Target& target : targets) {
        if (!target.fetched) continue;
        const std::string name = LauncherRequests::storedName(target.name);
        // A name ending in "/" is reported and skipped, so none of its folder prefixes are
        // examined.
        if (name.back() == '/') {
            report_.problem("file " + target.name, "the name ends in \"/\": it names a folder",
                            "cannot store it: " + quoted(fileFailed(target.name)));
            continue;
        }
        // Walks each prefix ending before a "/": "a/b/c.js" checks "a" and then "a/b". A prefix is
        // reported only if it is also a stored file, and `reported` makes sure each such folder is
        // reported once.
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            const std::string folder = name.substr(0, slash);
            if (stored.count(folder) == 0 || !reported.insert(folder).second) continue;
            report_.problem("file " + folder, "it is also the folder of " + target.name,
                            "cannot store both: one of them fails with \"File downloading "
                            "failed!\"");
        }
    }
}

// --- The files -------------------------------------------------------------------

void DeploymentCheck::checkFiles(const std::vector<Target>& targets,
                                 const std::string& shellFolderUrl,
                                 const std::optional<std::string>& query) {
    // Pointers into `targets` are stable because the vector is a const reference and is not
    // changed during the fetch.
    std::vector<const Target*> asked;
    for (const Target& target : targets) {
        if (target.fetched) asked.push_back(&target);
    }
    counts_.checked = asked.size();
    std::vector<std::string> urls(asked.size());
    // fetchAll calls this for each index on the calling thread, so urls[i] is filled in before the
    // answers are read.
    auto request = [&](std::size_t i) {
        fw::HttpRequest file = LauncherRequests::moduleFile(shellFolderUrl, asked[i]->name, query);
        urls[i] = LauncherRequests::sentUrl(file);
        return file;
    };
    auto progress = [&](std::size_t answered) {
        std::cerr << "krshell-check: " << answered << " of " << asked.size() << " files checked"
                  << std::endl;
    };
    // Full mode streams each body through MD5. Otherwise only the status is asked for.
    const std::vector<Fetched> answers = Fetcher::fetchAll(
        asked.size(), request, options_.full ? FetchMode::Digest : FetchMode::Status, options_.jobs,
        progress);

    for (std::size_t i = 0; i < asked.size(); ++i) {
        const Target& target = *asked[i];
        const Fetched& answer = answers[i];
        const std::string consequence = quoted(fileFailed(target.name));
        // A failed fetch is reported instead of the digest. The MD5 is compared only in full mode,
        // when the target still has a checksum, and case-insensitively.
        if (std::string fault = faultOf(answer); !fault.empty()) {
            report_.problem("file " + target.name, urls[i] + ": " + fault, consequence);
        } else if (options_.full && target.checksum &&
                   !fw::equalsIgnoreCase(answer.digest, *target.checksum)) {
            report_.problem(
                "file " + target.name,
                urls[i] + ": its MD5 is " + answer.digest + ", the list says " + *target.checksum,
                consequence);
        }
    }
}

// --- Texts ---------------------------------------------------------------------------

std::string DeploymentCheck::faultOf(const Fetched& fetched) {
    // The order is transport failure, then HTTP status, then a body cut short. The first one found
    // is the fault.
    if (!fetched.failure.empty()) {
        if (TextFaults::isCertificateRefusal(fetched.failure)) {
            return "the server's certificate is refused (" + fetched.failure +
                   "): the device would not trust it; a private CA belongs in settings.json's "
                   "caFile, and the certificate must name the host";
        }
        return "the request failed: " + fetched.failure;
    }
    if (fetched.status != 200) return "HTTP status " + std::to_string(fetched.status);
    if (!fetched.bodyFailure.empty()) return "the body broke off: " + fetched.bodyFailure;
    return "";
}

std::string DeploymentCheck::withoutScratch(std::string text) const {
    const std::string shellDir = (scratch_ / SHELL_FOLDER).string() + "/";
    // After each replacement the search resumes where the replacement begins. "the shell folder"
    // holds no "/", so it cannot match the path again and the loop ends.
    for (std::size_t at = text.find(shellDir); at != std::string::npos;
         at = text.find(shellDir, at)) {
        text.replace(at, shellDir.size(), "the shell folder");
    }
    return text;
}

std::string DeploymentCheck::fileFailed(const std::string& listName) const {
    return LauncherRequests::downloadFailedMessage(options_.platform, listName);
}
