#pragma once

// Clear secrets (client secret, refresh and access tokens, the sign-in code, the upload session address) are
// held in SecretText so that their bytes are wiped when the holder goes, not left in freed memory.

#include <string>
#include <string_view>
#include <utility>

namespace velkar::youtube {

/// Overwrites the text's bytes with zeros and empties it.
void wipe(std::string& text);

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string value)
        : m_value(std::move(value))
    {
    }
    ~SecretText() { wipe(m_value); }
    SecretText(SecretText const& other)
        : m_value(other.m_value)
    {
    }
    SecretText& operator=(SecretText const& other)
    {
        if (this != &other) {
            wipe(m_value);
            m_value = other.m_value;
        }
        return *this;
    }
    SecretText(SecretText&& other) noexcept
        : m_value(std::move(other.m_value))
    {
        wipe(other.m_value);
    }
    SecretText& operator=(SecretText&& other) noexcept
    {
        if (this != &other) {
            wipe(m_value);
            m_value = std::move(other.m_value);
            wipe(other.m_value);
        }
        return *this;
    }

    std::string const& reveal() const { return m_value; }
    bool empty() const { return m_value.empty(); }
    void clear() { wipe(m_value); }

    bool operator==(SecretText const& other) const = default;

private:
    std::string m_value;
};

}
