#include "framework/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace velkar::framework {

Asset const* resolve_asset(AssetTable const& table, std::string_view request_path)
{
    if (!table.find)
        return nullptr;
    auto path = request_path.substr(0, request_path.find_first_of("?#"));
    if (auto const* hit = table.find(path))
        return hit;
    // Short enough for a stack buffer in practice; the lookup itself never allocates.
    std::string candidate(path);
    candidate += ".html";
    if (auto const* hit = table.find(candidate))
        return hit;
    candidate.resize(path.size());
    candidate += "/index.html";
    if (auto const* hit = table.find(candidate))
        return hit;
    return table.find("/index.html");
}

Result<std::string> decode_asset(Asset const& asset)
{
    std::string out(asset.decoded_size, '\0');
    std::size_t size = out.size();
    auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size)
        return fail(AppError::io(fmt::format("o arquivo embutido {} está corrompido", asset.path)));
    return out;
}

std::string document_policy(std::string_view policy, AssetTable const& table)
{
    std::string text(policy);
    text += "; script-src 'self'";
    for (auto hash : table.script_hashes) {
        text += ' ';
        text += hash;
    }
    return text;
}

}
