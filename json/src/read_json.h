// read_json: one JSON document from text into a JsonValue. Errors read
// "{message} at line {L} column {C}" (see json_reader.h for the pull reader beneath it).
#pragma once

#include <string>
#include <string_view>

#include "json_value.h"
#include "result.h"

namespace wox::json {

// Whitespace may surround the document; anything else after it is "trailing characters".
// At most 127 arrays and objects may be open at once (JsonReader::kMaxDepth - 1): opening the
// 128th fails with "recursion limit exceeded".
Result<JsonValue, std::string> read_json(std::string_view text);

}  // namespace wox::json
