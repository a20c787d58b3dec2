# Run with cmake -P: DIST (folder of built pages), OUT (generated source), BROTLI (the tool), WORK (scratch folder).

file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(arrays "")
set(entries "")
set(hash_defs "")
set(hash_list "")
set(index 0)
foreach(rel IN LISTS files)
  set(source ${DIST}/${rel})
  set(compressed ${WORK}/${index}.br)
  execute_process(COMMAND ${BROTLI} --force --quality=11 --lgwin=22 --output=${compressed} ${source}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${source}")
  endif()
  file(READ ${compressed} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(SIZE ${source} decoded_size)
  if(rel MATCHES "\\.html?$")
    set(type "text/html")
  elseif(rel MATCHES "\\.m?js$")
    set(type "text/javascript")
    file(SHA256 ${source} digest)
    string(APPEND hash_defs "constexpr auto HASH_${index} = policy_hash(\"${digest}\");\n")
    string(APPEND hash_list "    std::string_view(HASH_${index}.data(), HASH_${index}.size()),\n")
  elseif(rel MATCHES "\\.css$")
    set(type "text/css")
  elseif(rel MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(rel MATCHES "\\.png$")
    set(type "image/png")
  elseif(rel MATCHES "\\.json$")
    set(type "application/json")
  elseif(rel MATCHES "\\.woff2$")
    set(type "font/woff2")
  else()
    set(type "application/octet-stream")
  endif()
  string(REPLACE "\\" "\\\\" key "/${rel}")
  string(REPLACE "\"" "\\\"" key "${key}")
  string(APPEND arrays "constexpr std::uint8_t DATA_${index}[] = {${bytes}};\n")
  string(APPEND entries "    Asset { \"${key}\", DATA_${index}, ${decoded_size}, \"${type}\" },\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  message(FATAL_ERROR "no pages in ${DIST}")
endif()
if(hash_list STREQUAL "")
  set(hash_list "    std::string_view(),\n")
  set(hash_count 0)
else()
  set(hash_count -1)
endif()

file(WRITE ${OUT}.tmp "// Generated from ${DIST} at build time. Do not edit.

#include \"framework/assets.h\"

#include <array>
#include <cstdint>
#include <string_view>

namespace velkar::framework {

namespace {

${arrays}
constexpr Asset ASSETS[] = {
${entries}};
constexpr std::size_t COUNT = sizeof ASSETS / sizeof ASSETS[0];

constexpr std::uint32_t fnv1a(std::uint32_t seed, std::string_view text)
{
    std::uint32_t hash = 2166136261u ^ seed;
    for (char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    // FNV's low bits depend only on the low bits of the seed and of the text, so a table this small could
    // find no seed at all for some names: mix the high bits down before taking a slot.
    hash ^= hash >> 16;
    hash *= 0x7feb352du;
    hash ^= hash >> 15;
    return hash;
}

constexpr std::size_t slot_count()
{
    std::size_t slots = 1;
    while (slots < COUNT * 2)
        slots *= 2;
    return slots;
}
constexpr std::size_t SLOTS = slot_count();

// A seed under which every path lands in a slot of its own: a lookup is one hash and one comparison.
consteval std::uint32_t find_seed()
{
    for (std::uint32_t seed = 0;; ++seed) {
        std::array<bool, SLOTS> used {};
        bool clash = false;
        for (auto const& asset : ASSETS) {
            auto slot = fnv1a(seed, asset.path) % SLOTS;
            clash = clash || used[slot];
            used[slot] = true;
        }
        if (!clash)
            return seed;
    }
}
constexpr std::uint32_t SEED = find_seed();

consteval std::array<int, SLOTS> build_slots()
{
    std::array<int, SLOTS> slots {};
    for (auto& s : slots)
        s = -1;
    for (std::size_t i = 0; i < COUNT; ++i)
        slots[fnv1a(SEED, ASSETS[i].path) % SLOTS] = static_cast<int>(i);
    return slots;
}
constexpr std::array<int, SLOTS> SLOT_TABLE = build_slots();

constexpr int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// \"'sha256-\" + the standard Base64 of the digest + \"'\", from the digest's hex text.
constexpr std::array<char, 53> policy_hash(std::string_view hex)
{
    std::array<std::uint8_t, 33> digest {};
    for (std::size_t i = 0; i < 32; ++i)
        digest[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    constexpr std::string_view alphabet = \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\";
    std::array<char, 53> out {};
    std::string_view prefix = \"'sha256-\";
    std::size_t at = 0;
    for (char c : prefix)
        out[at++] = c;
    for (std::size_t i = 0; i < 33; i += 3) {
        std::uint32_t group = digest[i] << 16 | digest[i + 1] << 8 | digest[i + 2];
        out[at++] = alphabet[group >> 18 & 63];
        out[at++] = alphabet[group >> 12 & 63];
        out[at++] = alphabet[group >> 6 & 63];
        out[at++] = alphabet[group & 63];
    }
    // 32 bytes end in one padding character.
    out[at - 1] = '=';
    out[at++] = '\\'';
    return out;
}

${hash_defs}
constexpr std::string_view HASHES[] = {
${hash_list}};
constexpr int HASH_COUNT_OVERRIDE = ${hash_count};

Asset const* find(std::string_view path)
{
    int slot = SLOT_TABLE[fnv1a(SEED, path) % SLOTS];
    if (slot < 0 || ASSETS[slot].path != path)
        return nullptr;
    return &ASSETS[slot];
}

}

AssetTable embedded_assets()
{
    std::span<std::string_view const> hashes(HASHES);
    if (HASH_COUNT_OVERRIDE == 0)
        hashes = {};
    return AssetTable { &find, hashes };
}

}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
