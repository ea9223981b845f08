// The currency settings that the modules share: one class-wide JSON text,
// absent until a module stores one.
//
// The text carries no lock: modules set and read it on their own thread (the
// render thread).
#pragma once

#include <optional>
#include <string>

#include "util/RecordCodec.h"

class CurrencyObjectHelper {
public:
    static inline std::optional<std::string> gameCurrencyModel;

    // Stores the text, replacing an earlier one.
    static void setGameCurrencyModel(std::string gameCurrencyModelString);

    // The stored text read into a new record of type T (BaseCurrencyModel,
    // or a module's own record declared with KR_GAMESERVER_RECORD); absent
    // when no text or an empty one is stored, or when it cannot be read
    // (logged).
    template <typename T>
    static std::optional<T> getGameCurrencyModel() {
        const std::optional<std::string> text = storedText();
        if (!text) return std::nullopt;
        T record{};
        if (fw::Status status = recordCodec<T>().read(*text, &record); !status) {
            reportReadFailure(status.message());
            return std::nullopt;
        }
        return record;
    }

    CurrencyObjectHelper() = delete;

private:
    // The stored text, logged by its length ("gameCurrencyModel"); absent when
    // there is none or it is empty.
    static std::optional<std::string> storedText();
    static void reportReadFailure(const std::string& message);
};
