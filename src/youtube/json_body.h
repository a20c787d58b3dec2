#pragma once

// Reading the JSON bodies of Google's answers by the program's strict rules, without ever quoting them: a
// token answer's body holds secrets, so a reader's description must not carry its bytes.

#include "core/json_read.h"

#include <functional>
#include <string_view>

namespace velkar::youtube {

/// json::parse_text, with the parser's "last read" excerpt removed from its description.
json::ReadResult<json::Json> parse_body(std::string_view body, std::function<bool(std::string_view)> const& is_known_key);

/// Overwrites every text of the tree (keys stay) with zeros.
void wipe_json_texts(json::Json& value);

}
