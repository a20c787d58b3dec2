#pragma once

#include "logging.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::test {

/// A log sink that collects the lines written while a test runs.
class MemorySink final : public log::LineSink {
public:
    explicit MemorySink(std::shared_ptr<std::vector<std::string>> lines)
        : m_lines(std::move(lines))
    {
    }
    void write_line(std::string_view line, std::int64_t) override { m_lines->emplace_back(line); }
    void flush() override { }

private:
    std::shared_ptr<std::vector<std::string>> m_lines;
};

}
