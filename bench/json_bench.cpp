// JSON machinery throughput: decoding a 10,000-request batch argument (paths and a few options)
// and writing a 10,000-item batch reply. Goal: under 20 ms each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/arguments.hpp"
#include "json/document_reader.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"

namespace bench_records {

namespace json = morvane::json;

enum class Format { Jpeg, Png, Webp };
// The unnamed Tag parameter carries no data and only picks the overload for Format. The static
// table is built on the first call and shared by later ones, so benchmark iterations don't pay for
// building it again.
inline const auto& json_table(json::Tag<Format>) {
    static const auto table = json::options<Format>({{"jpeg", Format::Jpeg}, {"png", Format::Png}, {"webp", Format::Webp}});
    return table;
}

struct Request {
    std::string input;
    std::string output;
    Format format = Format::Jpeg;
    uint8_t quality = 90;
    std::optional<std::string> background;
    bool overwrite = false;
};
// Member pointers tie each JSON key to a field. The fallbacks for quality and overwrite are given
// twice, here and as the struct's own initialisers (90 and false), so change both together.
inline const auto& json_table(json::Tag<Request>) {
    static const auto table = json::record<Request>(
        "ConvertRequest", json::required("input", &Request::input), json::required("output", &Request::output),
        json::required("format", &Request::format), json::defaulted("quality", &Request::quality, uint8_t{90}),
        json::optional("background", &Request::background), json::defaulted("overwrite", &Request::overwrite, false));
    return table;
}

struct Warning {
    std::string code;
    std::optional<std::string> detail;
};
inline const auto& json_table(json::Tag<Warning>) {
    static const auto table = json::record<Warning>("Warning", json::member("code", &Warning::code),
                                                    json::left_out_when_absent("detail", &Warning::detail));
    return table;
}

struct Result {
    std::string output;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t bytes = 0;
    double ratio = 0;
    std::optional<uint8_t> quality;
    std::vector<Warning> warnings;
};
inline const auto& json_table(json::Tag<Result>) {
    static const auto table = json::record<Result>(
        "Result", json::member("output", &Result::output), json::member("width", &Result::width),
        json::member("height", &Result::height), json::member("bytes", &Result::bytes), json::member("ratio", &Result::ratio),
        json::nullable("quality", &Result::quality), json::member("warnings", &Result::warnings));
    return table;
}

struct BatchItem {
    uint64_t index = 0;
    std::string input;
    std::optional<Result> outcome;
    std::optional<std::string> error;
    bool cancelled = false;
};
inline const auto& json_table(json::Tag<BatchItem>) {
    static const auto table = json::record<BatchItem>(
        "BatchItem", json::member("index", &BatchItem::index), json::member("input", &BatchItem::input),
        json::nullable("outcome", &BatchItem::outcome), json::nullable("error", &BatchItem::error),
        json::member("cancelled", &BatchItem::cancelled));
    return table;
}

}  // namespace bench_records

namespace {

using namespace bench_records;
// Sizes both the generated input and the reply, and is the count the decode checks compare
// against, so a decode that loses items is reported instead of looking fast.
constexpr int batch = 10000;

// Builds the message by hand as one object whose "requests" key holds the array. All six fields
// are written in each request, so the table's fallback values are not exercised here.
std::string batch_argument_text() {
    std::string text = R"({"requests":[)";
    for (int i = 0; i < batch; ++i) {
        // The comma goes before each item except the first, which leaves no trailing comma that
        // strict JSON would reject.
        if (i) text += ',';
        const std::string n = std::to_string(i);
        text += R"({"input":"/home/user/Pictures/Holiday 2025/IMG_)" + n + R"(.HEIC","output":"/home/user/Pictures/out/IMG_)" +
                n + R"(.jpg","format":"jpeg","quality":85,"background":"#FFFFFF","overwrite":false})";
    }
    text += "]}";
    return text;
}

void BM_DecodeBatchFromParsedValue(benchmark::State& state) {
    // Parsing happens once, ahead of the loop, so the timed part is the step from the parsed value
    // to Request structs, including freeing the vector at the end of each iteration.
    const auto payload = nlohmann::json::parse(batch_argument_text());
    const json::ArgumentRequest request{"convert_images", "requests", json::IpcPayload::from_json(payload)};
    for (auto _ : state) {
        auto requests = json::required_arg<std::vector<Request>>(request);
        if (!requests || requests->size() != batch) state.SkipWithError("decode failed");
        // Makes the result count as used, so the compiler cannot drop the decoding as dead work.
        benchmark::DoNotOptimize(requests);
    }
}
BENCHMARK(BM_DecodeBatchFromParsedValue)->Unit(benchmark::kMillisecond);

void BM_ParseAndDecodeBatch(benchmark::State& state) {
    const std::string text = batch_argument_text();
    for (auto _ : state) {
        // The parsed value is rebuilt and freed inside the loop, so one iteration covers text to
        // structs. Subtracting BM_ParseOnly's time gives a rough figure for the decoding share.
        auto payload = json::parse_ipc_message(text);
        auto requests = json::required_arg<std::vector<Request>>(
            {"convert_images", "requests", json::IpcPayload::from_json(*payload)});
        if (!requests || requests->size() != batch) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(requests);
    }
}
BENCHMARK(BM_ParseAndDecodeBatch)->Unit(benchmark::kMillisecond);

// nlohmann's own parse of the same message, for comparison: it happens at the IPC parse site.
void BM_ParseOnly(benchmark::State& state) {
    const std::string text = batch_argument_text();
    for (auto _ : state) {
        auto payload = json::parse_ipc_message(text);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// The same requests read straight from text by the document reader.
void BM_DocumentReaderBatch(benchmark::State& state) {
    const std::string full = batch_argument_text();
    // The prefix {"requests": is 12 characters, so index 12 is the opening bracket. Taking size -
    // 13 characters also drops the final brace: a 100-character message yields 87 characters, from
    // [ to ]. Renaming the key in batch_argument_text changes the 12 and the 13.
    const std::string text = full.substr(12, full.size() - 13);  // the bare array
    for (auto _ : state) {
        auto requests = json::read_document<std::vector<Request>>(text);
        if (!requests || requests->size() != batch) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(requests);
    }
}
BENCHMARK(BM_DocumentReaderBatch)->Unit(benchmark::kMillisecond);

void BM_WriteBatchReply(benchmark::State& state) {
    std::vector<BatchItem> items;
    items.reserve(batch);
    for (int i = 0; i < batch; ++i) {
        // Positional initialisation follows the field order of BatchItem: index, input, outcome,
        // error, cancelled. Reordering the struct means reordering this line and the Result below.
        BatchItem item{static_cast<uint64_t>(i), "/home/user/Pictures/Holiday 2025/IMG_" + std::to_string(i) + ".HEIC", {}, {}, false};
        // Items 9, 19, 29 and so on fail, giving 1,000 errors and 9,000 outcomes. An item has
        // either an error or an outcome, so both the empty and the filled form of each field get
        // written. The quotes inside the error text make the writer escape characters.
        if (i % 10 == 9) {
            item.error = "cannot decode \"IMG_" + std::to_string(i) + ".HEIC\": unsupported";
        } else {
            // The byte count and ratio change with i, so numbers of many digits are formatted
            // afresh: the ratio is 0.3141592653589793 for item 0 and about 0.3141602653589793 for
            // item 1.
            item.outcome = Result{"/home/user/Pictures/out/IMG_" + std::to_string(i) + ".jpg", 4032, 3024,
                                  1234567u + static_cast<uint64_t>(i), 0.3141592653589793 + i * 1e-6, uint8_t{85},
                                  {{"alphaFlattened", "transparent pixels flattened onto background color for JPEG"}}};
        }
        items.push_back(std::move(item));
    }
    // Declared outside the loop so that the size of the last reply is still there for the counter;
    // the items don't change, so the iterations write the same reply.
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::to_json(items);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteBatchReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
