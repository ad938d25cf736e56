// Arbitrary text through both readers: parsed by nlohmann (depth-checked) and read by the value
// reader as records, options, tagged options and lists, direct and buffered; and read straight
// by the document reader. Nothing may crash or recurse deeply, and every record that reads must
// survive writing and reading back (through both readers) unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/arguments.hpp"
#include "json/document_reader.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"

namespace fuzz_records {

namespace json = morvane::json;

enum class Format { Jpeg, Png, Webp, Gif };
// The Tag argument carries no data and only selects the overload for its type. The table is a
// function-local static, built on the first call and then returned by reference, as in the
// overloads below.
inline const auto& json_table(json::Tag<Format>) {
    static const auto t = json::options<Format>({{"jpeg", Format::Jpeg}, {"png", Format::Png}, {"webp", Format::Webp}, {"gif", Format::Gif}});
    return t;
}

struct Request {
    std::string input;
    std::string output;
    Format format = Format::Jpeg;
    uint8_t quality = 82;
    std::optional<uint64_t> target_bytes;
    bool keep = false;
    std::vector<int32_t> offsets;
    // check_round_trip compares records with this. Without it the requires test in read_both_modes
    // would be false, and the round trip would be skipped with no compile error.
    bool operator==(const Request&) const = default;
};
inline const auto& json_table(json::Tag<Request>) {
    // Only input, output and format must be present, so {"input":"a","output":"b","format":"png"}
    // names enough for a record; quality then comes from the table as 82.
    static const auto t = json::record<Request>(
        "Request", json::required("input", &Request::input), json::required("output", &Request::output),
        json::required("format", &Request::format), json::defaulted("quality", &Request::quality, uint8_t{82}),
        json::optional("targetBytes", &Request::target_bytes), json::defaulted("keep", &Request::keep, false),
        json::defaulted("offsets", &Request::offsets, std::vector<int32_t>{}));
    return t;
}

// Has no members, so two values are always equal and a variant holding it compares by alternative
// alone. Loop tags it "keep", Pipeline tags it "none".
struct Keep {
    bool operator==(const Keep&) const = default;
};
struct Count {
    uint16_t times = 0;
    bool operator==(const Count&) const = default;
};
struct Sized {
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    bool operator==(const Sized&) const = default;
};
using Loop = std::variant<Keep, Count, Sized>;
inline const auto& json_table(json::Tag<Loop>) {
    // The "kind" key chooses the alternative and the remaining keys fill it:
    // {"kind":"count","times":7} becomes Count with times 7.
    static const auto t = json::tagged<Loop>(
        "Loop", "kind", json::unit_variant<Keep>("keep"), json::struct_variant<Count>("count", "Count", json::required("times", &Count::times)),
        json::struct_variant<Sized>("sized", "Sized", json::optional("width", &Sized::width), json::optional("height", &Sized::height)));
    return t;
}

struct Step {
    std::string id;
    bool enabled = true;
    Loop loop;
    Format format = Format::Png;
    bool operator==(const Step&) const = default;
};
inline const auto& json_table(json::Tag<Step>) {
    static const auto t = json::record<Step>("Step", json::required("id", &Step::id), json::defaulted("enabled", &Step::enabled, true),
                                             json::required("loop", &Step::loop), json::defaulted("format", &Step::format, Format::Png));
    return t;
}
using Pipeline = std::variant<Keep, Step>;
inline const auto& json_table(json::Tag<Pipeline>) {
    // Step brings its own record table, so its fields sit beside "type", and its loop field nests
    // a second tagged option inside this one.
    static const auto t = json::tagged<Pipeline>("Pipeline", "type", json::unit_variant<Keep>("none"), json::record_variant<Step>("step"));
    return t;
}

// Declares no operator==, so read_both_modes compiles its round trip out whatever flag the caller
// passes.
struct Stroke {
    std::vector<std::array<float, 2>> points;
    double radius = 0;
    std::optional<std::string> note;
};
inline const auto& json_table(json::Tag<Stroke>) {
    static const auto t = json::record<Stroke>("Stroke", json::required("points", &Stroke::points),
                                               json::defaulted("radius", &Stroke::radius, 1.0), json::optional("note", &Stroke::note));
    return t;
}

}  // namespace fuzz_records

namespace {

using namespace fuzz_records;
namespace json = morvane::json;

// A record that reads must read back equal after writing, from a parsed value and (types
// without tagged options, which only parsed values carry) from text.
template <class T, bool from_text>
void check_round_trip(const T& value) {
    const std::string text = json::to_json(value);
    auto parsed = json::parse_ipc_message(text);
    if (!parsed) std::abort();
    auto again = json::read_value<T>(*parsed);
    // A failed reread counts as much as a changed value. Aborting is what makes the fuzzer record
    // the input as a crash.
    if (!again || !(*again == value)) std::abort();
    // Loop and Pipeline pass false here, which also keeps read_document from being instantiated
    // for them.
    if constexpr (from_text) {
        auto again_from_text = json::read_document<T>(text);
        if (!again_from_text || !(*again_from_text == value)) std::abort();
    }
}

// A value that does not read is an accepted outcome. Only the direct result is checked further;
// the buffered read is run for crashes alone.
template <class T, bool from_text = true>
void read_both_modes(const nlohmann::json& value, bool round_trip) {
    auto direct = json::read_value<T>(value);
    if constexpr (requires { *direct == *direct; }) {
        if (direct && round_trip) check_round_trip<T, from_text>(*direct);
    }
    (void)json::read_value<T>(value, json::Mode::Buffered);
}

// Wrappers put the fuzzed text where the engine's deeper paths begin.
constexpr std::string_view prefixes[] = {"", R"({"input":"a","output":"b","format":)", R"({"kind":"count","times":)",
                                         R"(["step",)", R"({"requests":[)", R"({"type":"step","id":"s","loop":)"};
// Paired with prefixes by index, so both arrays must keep the same length and order. With index 2,
// a body of 7 becomes {"kind":"count","times":7}.
constexpr std::string_view suffixes[] = {"", "}", "}", "]", "]}", "}"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is read as the selector below, so at least one must exist.
    if (size == 0) return 0;
    // The selector wraps over the table: a first byte of 8 gives 8 % 6 = 2. Adding a prefix
    // changes which wrapper existing corpus inputs get.
    const size_t mode = data[0] % std::size(prefixes);
    std::string text(prefixes[mode]);
    // The length is passed explicitly, so zero bytes in the input stay in the text. A one-byte
    // input adds nothing and leaves the bare wrapper.
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    text.append(suffixes[mode]);

    // Document reader straight from the text.
    (void)json::read_document<Request>(text);
    (void)json::read_document<std::vector<Request>>(text);
    (void)json::read_document<Stroke>(text);
    (void)json::read_document<Format>(text);

    // Value reader over the parsed IPC message.
    auto parsed = json::parse_ipc_message(text);
    // Malformed text ends here, after the document reader has already seen it; everything below
    // needs a parsed value.
    if (!parsed) return 0;
    read_both_modes<Request>(*parsed, true);
    read_both_modes<std::vector<Request>>(*parsed, true);
    read_both_modes<Loop, false>(*parsed, true);
    read_both_modes<Pipeline, false>(*parsed, true);
    read_both_modes<Stroke>(*parsed, false);  // floats may narrow to infinity, written as null
    read_both_modes<Format>(*parsed, true);
    read_both_modes<std::vector<std::string>>(*parsed, true);

    // The whole parsed value serves as the payload. The {"requests":[ wrapper produces an object
    // with the very key named here.
    const json::ArgumentRequest request{"fuzz_command", "requests", json::IpcPayload::from_json(*parsed)};
    (void)json::required_arg<std::vector<Request>>(request);
    (void)json::optional_flag_arg(request);
    (void)json::max_edge_arg(request);
    return 0;
}
