// The JSON mapping of game-server records, reached without including the
// JSON library.
//
// A record declares its fields with KR_RECORD (framework/Record.h) and, once,
// in one .cpp file, makes its mapping available:
//
//   #include "util/RecordCodecDefinition.h"
//   KR_GAMESERVER_RECORD(LoginRequest);
//
// Everything else (Communicator::serializerSend, parsePacketBody,
// CurrencyObjectHelper) reaches it through recordCodec<T>(), declared here.
// A record without that line fails to link, not at run time.
//
// The mapping: a JSON object keyed by field name. Writing leaves out fields
// that hold no value (an empty std::optional, a null pointer) and always
// writes numbers and flags. Reading ignores keys the record lacks and leaves a
// field whose key is missing at its initial value; a value of the wrong kind
// fails. Dates are util/DateTime.h.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/Result.h"

struct RecordCodec {
    // The record at `record` as JSON text; fails on text that is not UTF-8.
    fw::Result<std::string> (*write)(const void* record);
    // Replaces the record at `record` with one read from `text`; on failure
    // it is left unchanged.
    fw::Status (*read)(std::string_view text, void* record);
};

template <typename T>
const RecordCodec& recordCodec();
