// Diagnostics of the boot's surroundings, not used by the boot itself: name
// resolution, the shell directory's content, JSON text.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/Result.h"

namespace BootDiagnostics {

// The text as a JSON tree; null (logged) when it is not JSON.
std::unique_ptr<nlohmann::ordered_json> JSONParse(const std::string& text);
// Every address of `host` as text, in the resolver's order; none when it
// gives none; a failure (Network) when the name cannot be resolved.
fw::Result<std::optional<std::vector<std::string>>> getIPfromURL(const std::string& host);
// Logs whether `dir` is missing, empty or not (then lists it).
void checkDirectory(const std::string& dir);

}  // namespace BootDiagnostics
