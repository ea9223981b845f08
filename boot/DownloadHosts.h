// The download hosts of the boot's list and module downloads: the
// "downloadMirrors" setting, a list of "https://host[:port]" bases that all
// serve the same tree. Each stands in for the scheme, host and port of
// packageDownloadURL; the path and query stay as built. Without the setting
// the URLs are used as given.
//
// Every download starts on the current host. A download that fails in a way
// worth retrying on its host moves the boot to the next host (once per
// failed host: ten downloads that fail together on one host move it once),
// and the boot stays on the host that works until the next pass, which
// starts again with the first.
//
// Threads: any (the current host is locked).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace DownloadHosts {

struct Placed {
    // The URL on the chosen host.
    std::string url;
    // Which host; pass it to failedOn().
    std::size_t host = 0;
};

// `url` on the current host of the "downloadMirrors" setting.
Placed place(const std::string& url);
// A download failed on `host`: when it is still the current host, the next
// one (after the last, the first) becomes current.
void failedOn(std::size_t host);
// A new pass of the boot: back to the first host.
void beginPass();

// `url` with its "scheme://host[:port]" replaced by `base` (which may end
// with "/"). A URL without "://" is returned as it is.
std::string onHost(const std::string& url, const std::string& base);

// For tests: the hosts as given, instead of the setting's; an empty list
// goes back to the setting.
void setHostsForTesting(std::vector<std::string> hosts);

}  // namespace DownloadHosts
