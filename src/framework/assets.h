#pragma once

// Serving the packaged pages: the lookup rule, the Brotli decoding and the document's policy header.

#include "core/error.h"
#include "framework/context.h"

#include <string>
#include <string_view>

namespace velkar::framework {

/// The pages built into this executable (generated at build time from web/dist, or a placeholder page).
AssetTable embedded_assets();

/// The asset that answers a request path: the path without query and fragment as it is, else with ".html",
/// else with "/index.html" appended, else "/index.html" itself. Null only when the table has no document.
Asset const* resolve_asset(AssetTable const& table, std::string_view request_path);

/// The decoded bytes of an asset.
Result<std::string> decode_asset(Asset const& asset);

/// The policy the page document is served with: the configured one plus "; script-src 'self'" and the hashes.
std::string document_policy(std::string_view policy, AssetTable const& table);

}
