/*
 * Keeps the class-wide currency text. setGameCurrencyModel replaces it, and storedText hands a
 * copy to the header's template reader, which sends read failures through reportReadFailure.
 */
#include "util/CurrencyObjectHelper.h"

#include "framework/core/Log.h"
#include "util/Utf8.h"

void CurrencyObjectHelper::setGameCurrencyModel(std::string gameCurrencyModelString) {
    gameCurrencyModel = std::move(gameCurrencyModelString);
}

std::optional<std::string> CurrencyObjectHelper::storedText() {
    if (!gameCurrencyModel) return std::nullopt;
    // The text came from the game server: its length is logged, not the text.
    fw::Log::log("gameCurrencyModel",
                 std::to_string(countUtf8Characters(*gameCurrencyModel)) + " characters");
    // An empty stored text still logs "0 characters" before it counts as absent.
    if (gameCurrencyModel->empty()) return std::nullopt;
    return gameCurrencyModel;
}

void CurrencyObjectHelper::reportReadFailure(const std::string& message) {
    fw::Log::error("CurrencyObjectHelper", "cannot read the currency settings: " + message);
}
