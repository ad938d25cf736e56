// Serving the interface from the embedded table: one app-scheme lookup of the main script (Brotli
// decompression included, as every request pays it), the page, and a main module of the real size.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <random>
#include <string>

#include "platform/asset_resolve.hpp"
#include "platform/asset_table.hpp"

namespace {

using morvane::platform::AssetRecord;
using morvane::platform::AssetTable;
using morvane::platform::PageDigest;

/// The largest script of the embedded table: the main module (or the placeholder's script).
std::string largest_script(const AssetTable& table) {
    std::string best;
    uint64_t size = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        std::string_view key = table.entry(i).key;
        if (key.ends_with(".js") && table.plain_size(key).value_or(0) > size) {
            size = *table.plain_size(key);
            best = key;
        }
    }
    return best;
}

void BM_ServeMainScript(benchmark::State& state) {
    const AssetTable& table = morvane::platform::embedded_asset_table();
    const std::string key = largest_script(table);
    for (auto _ : state) {
        auto asset = morvane::platform::resolve_asset(table, key);
        benchmark::DoNotOptimize(asset);
    }
    state.SetLabel(key + " (" + std::to_string(table.plain_size(key).value_or(0)) + " bytes)");
}
BENCHMARK(BM_ServeMainScript)->Unit(benchmark::kMillisecond);

void BM_ServePage(benchmark::State& state) {
    const AssetTable& table = morvane::platform::embedded_asset_table();
    for (auto _ : state) {
        auto asset = morvane::platform::resolve_asset(table, "/");
        benchmark::DoNotOptimize(asset);
    }
}
BENCHMARK(BM_ServePage)->Unit(benchmark::kMillisecond);

/// A 245 KB script-like text compressed like the build step does, so the figure holds for the
/// full interface's main module whatever the embedded build is today.
void BM_ServeFullSizeModule(benchmark::State& state) {
    static const std::string blob = [] {
        std::mt19937 random(7);
        const char* words[] = {"const ", "return ", "function ", "useState(", "=> {", "}\n", "props.", "className:",
                               "\"flex items-center\"", "null", "undefined", "0x", "async ", "await "};
        std::string text;
        while (text.size() < 245 * 1024) {
            text += words[random() % 14];
            text += std::to_string(random() % 1000);
        }
        size_t bound = BrotliEncoderMaxCompressedSize(text.size());
        std::string out(bound, '\0');
        BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const uint8_t*>(text.data()), &bound, reinterpret_cast<uint8_t*>(out.data()));
        out.resize(bound);
        return std::to_string(text.size()) + ":" + out;
    }();
    const size_t colon = blob.find(':');
    static const AssetRecord records[] = {
        {"/assets/index-AbCd1234.js", colon + 1, blob.size() - colon - 1, std::stoull(blob.substr(0, colon))}};
    static const std::string_view digests[] = {""};
    static const PageDigest pages[] = {{"", ""}};
    const AssetTable table(reinterpret_cast<const uint8_t*>(blob.data()), records, std::span(digests, 0),
                           std::span(pages, 0));
    for (auto _ : state) {
        auto asset = morvane::platform::resolve_asset(table, "/assets/index-AbCd1234.js");
        benchmark::DoNotOptimize(asset);
    }
}
BENCHMARK(BM_ServeFullSizeModule)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
