// Table-driven cases for the JSON tests: a named input, the reader to run on it and the expected
// outcome ("ok " + the value written back as JSON, or the refusal text). Named cases make CTest
// names and failure output readable.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/read.hpp"
#include "json/writer.hpp"

namespace morvane::json_samples {

struct ReadCase {
    std::string name;  // letters, digits and '_' only: it becomes part of the test name
    std::string input;
    std::function<std::string(const nlohmann::json&)> read;
    std::string expected;
};

inline void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name << " <" << c.input << ">"; }

inline std::string case_name(const testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

/// "ok {json}" or the refusal text of reading `value` as a T (direct or buffered).
template <class T>
std::string outcome(const nlohmann::json& value, morvane::json::Mode mode = morvane::json::Mode::Direct) {
    auto r = morvane::json::read_value<T>(value, mode);
    return r ? "ok " + morvane::json::to_json(*r) : r.error();
}

template <class T>
ReadCase read_case(std::string name, std::string input, std::string expected) {
    return {std::move(name), std::move(input), [](const nlohmann::json& v) { return outcome<T>(v); }, std::move(expected)};
}

template <class T>
ReadCase buffered_case(std::string name, std::string input, std::string expected) {
    return {std::move(name), std::move(input),
            [](const nlohmann::json& v) { return outcome<T>(v, morvane::json::Mode::Buffered); }, std::move(expected)};
}

}  // namespace morvane::json_samples
