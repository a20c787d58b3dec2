#pragma once

// Small page tables for framework tests: files stored as Brotli streams made of uncompressed meta-blocks (valid
// for any decoder, no encoder needed), behind the same lookup interface as the generated table.

#include "framework/context.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::test {

/// A Brotli stream that stores `data` as it is.
inline std::vector<std::uint8_t> stored_brotli(std::string_view data)
{
    std::vector<std::uint8_t> out;
    std::uint64_t bits = 0;
    int count = 0;
    auto put = [&](std::uint64_t value, int width) {
        bits |= value << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    auto flush = [&] {
        if (count > 0) {
            out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    };
    put(0, 1); // Window of 16 bits.
    for (std::size_t at = 0; at < data.size();) {
        std::size_t n = std::min<std::size_t>(data.size() - at, 65536);
        put(0, 1);         // Not the last meta-block.
        put(0, 2);         // Four nibbles of length.
        put(n - 1, 16);    // Length minus one.
        put(1, 1);         // Uncompressed.
        flush();
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
    }
    put(1, 1); // Last,
    put(1, 1); // and empty.
    flush();
    return out;
}

/// A page table for one test; keep it alive while the application runs.
class TestPages {
public:
    TestPages& add(std::string path, std::string body, std::string content_type)
    {
        auto& entry = m_entries[path];
        entry.path = std::move(path);
        entry.brotli = stored_brotli(body);
        entry.type = std::move(content_type);
        entry.asset = framework::Asset { entry.path, entry.brotli, body.size(), entry.type };
        return *this;
    }
    TestPages& hash(std::string source)
    {
        m_hash_texts.push_back(std::move(source));
        m_hashes.assign(m_hash_texts.begin(), m_hash_texts.end());
        return *this;
    }

    framework::AssetTable table() const
    {
        current() = this;
        return framework::AssetTable { &TestPages::find, m_hashes };
    }

private:
    struct Entry {
        std::string path;
        std::vector<std::uint8_t> brotli;
        std::string type;
        framework::Asset asset;
    };

    static TestPages const*& current()
    {
        static TestPages const* pages = nullptr;
        return pages;
    }
    static framework::Asset const* find(std::string_view path)
    {
        auto const* pages = current();
        if (!pages)
            return nullptr;
        auto it = pages->m_entries.find(std::string(path));
        return it == pages->m_entries.end() ? nullptr : &it->second.asset;
    }

    std::map<std::string, Entry> m_entries;
    std::vector<std::string> m_hash_texts;
    std::vector<std::string_view> m_hashes;
};

}
