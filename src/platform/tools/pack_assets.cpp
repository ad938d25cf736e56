// Build step: turns a web build folder into an AssetTable source file and its data blob.
//   morvane_pack_assets <web folder> <out.cpp> <out.bin> <qualified function name>
// Every regular file becomes one Brotli stream in the blob; scripts get SHA-256 digests, and each HTML
// page's inline scripts get digests of their own so the page's content security policy can allow them.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    fs::path path;
    std::string plain;
    std::string compressed;
};

bool read_whole(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return static_cast<bool>(in) || in.eof();
}

bool write_if_changed(const fs::path& path, const std::string& content) {
    // An unchanged output keeps its time stamp, so nothing downstream rebuilds for nothing.
    std::string old;
    if (fs::exists(path) && read_whole(path, old) && old == content) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char base64[64] = {};
    EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

bool is_script(const std::string& key) {
    std::string ext = lower(fs::path(key).extension().string());
    return ext == ".js" || ext == ".mjs";
}

bool is_page(const std::string& key) {
    std::string ext = lower(fs::path(key).extension().string());
    return ext == ".html" || ext == ".htm";
}

/// The text of every <script> element without a src attribute, exactly as it stands in the page.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string text = lower(html);
    size_t at = 0;
    while ((at = text.find("<script", at)) != std::string::npos) {
        size_t tag_end = text.find('>', at);
        if (tag_end == std::string::npos) break;
        std::string_view attributes(text.data() + at + 7, tag_end - at - 7);
        size_t close = text.find("</script", tag_end);
        if (close == std::string::npos) break;
        bool external = attributes.find("src=") != std::string_view::npos || attributes.find("src ") != std::string_view::npos;
        if (!external && close > tag_end + 1) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        at = close + 8;
    }
    return out;
}

std::string compress(const std::string& plain, bool text) {
    size_t bound = BrotliEncoderMaxCompressedSize(plain.size());
    if (bound == 0) bound = plain.size() + 1024;
    std::string out(bound, '\0');
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

bool is_text(const std::string& key) {
    static const char* const kText[] = {".html", ".htm", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"};
    std::string ext = lower(fs::path(key).extension().string());
    return std::any_of(std::begin(kText), std::end(kText), [&](const char* e) { return ext == e; });
}

/// A C++ string literal for arbitrary bytes: printable ASCII as is, the rest as octal escapes.
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string assembler_string(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: morvane_pack_assets <web folder> <out.cpp> <out.bin> <qualified function name>\n";
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path out_cpp = argv[2];
    const fs::path out_bin = fs::absolute(argv[3]);
    const std::string function = argv[4];

    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::cerr << "pack_assets: " << root << " is not a folder\n";
        return 1;
    }
    std::vector<File> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        File file;
        file.path = it->path();
        file.key = "/" + fs::relative(it->path(), root).generic_string();
        files.push_back(std::move(file));
    }
    if (ec) {
        std::cerr << "pack_assets: cannot list " << root << ": " << ec.message() << "\n";
        return 1;
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    // Maximum-quality Brotli is slow; files are independent, so spread them over the cores.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        for (size_t i; (i = next++) < files.size();) {
            if (!read_whole(files[i].path, files[i].plain)) {
                std::cerr << "pack_assets: cannot read " << files[i].path << "\n";
                failed = true;
                continue;
            }
            files[i].compressed = compress(files[i].plain, is_text(files[i].key));
            if (files[i].compressed.empty()) {
                std::cerr << "pack_assets: cannot compress " << files[i].path << "\n";
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
    if (failed) return 1;

    std::string blob;
    std::vector<std::string> script_digests;
    std::vector<std::pair<std::string, std::string>> page_digests;
    std::ostringstream records;
    uint64_t plain_total = 0;
    for (const File& file : files) {
        records << "    {" << literal(file.key) << "sv, " << blob.size() << "u, " << file.compressed.size() << "u, "
                << file.plain.size() << "u},\n";
        blob += file.compressed;
        plain_total += file.plain.size();
        if (is_script(file.key)) script_digests.push_back(sha256_source(file.plain));
        if (is_page(file.key))
            for (const std::string& script : inline_scripts(file.plain))
                page_digests.emplace_back(file.key, sha256_source(script));
    }
    std::sort(script_digests.begin(), script_digests.end());

    std::string ns, name = function;
    if (size_t colon = function.rfind("::"); colon != std::string::npos) {
        ns = function.substr(0, colon);
        name = function.substr(colon + 2);
    }
    // The blob symbol is private to this file; the function name makes it unique in the link.
    std::string symbol = "morvane_asset_blob_";
    for (char c : function) symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';

    std::ostringstream cpp;
    // FNV-1a of the blob: the source text changes whenever the blob does, so the object is rebuilt.
    uint64_t fnv = 1469598103934665603ull;
    for (unsigned char c : blob) fnv = (fnv ^ c) * 1099511628211ull;
    cpp << "// Generated by morvane_pack_assets from " << root.generic_string() << ": " << files.size() << " files, "
        << plain_total << " bytes plain, " << blob.size() << " compressed, blob checksum " << std::hex << fnv
        << std::dec << ". Do not edit.\n"
        << "#include <string_view>\n\n#include \"platform/asset_table.hpp\"\n\n"
        << "using namespace std::string_view_literals;\n\n"
        << "asm(\".section .rodata\\n\"\n    \".balign 16\\n\"\n    \".type " << symbol << ", @object\\n\"\n    \""
        << symbol << ":\\n\"\n    \".incbin \\\"" << assembler_string(assembler_string(out_bin.string())) << "\\\"\\n\"\n"
        << "    \".byte 0\\n\"\n    \".size " << symbol << ", .-" << symbol << "\\n\"\n    \".previous\\n\");\n"
        << "extern \"C\" const uint8_t " << symbol << "[];\n\n"
        << "namespace {\n\nconstexpr morvane::platform::AssetRecord kRecords[] = {\n"
        << (files.empty() ? "    {\"\"sv, 0u, 0u, 0u},\n" : records.str()) << "};\n\n"
        << "constexpr std::string_view kScriptDigests[] = {\n";
    for (const std::string& d : script_digests) cpp << "    " << literal(d) << "sv,\n";
    if (script_digests.empty()) cpp << "    \"\"sv,\n";
    cpp << "};\n\nconstexpr morvane::platform::PageDigest kPageDigests[] = {\n";
    for (const auto& [page, d] : page_digests) cpp << "    {" << literal(page) << "sv, " << literal(d) << "sv},\n";
    if (page_digests.empty()) cpp << "    {\"\"sv, \"\"sv},\n";
    // Empty arrays are not allowed in C++, so a placeholder element is written and cut off by the span.
    cpp << "};\n\n}  // namespace\n\n";
    if (!ns.empty()) cpp << "namespace " << ns << " {\n\n";
    cpp << "const morvane::platform::AssetTable& " << name << "() {\n"
        << "    static constexpr morvane::platform::AssetTable table(" << symbol << ",\n"
        << "        std::span(kRecords, " << files.size() << "),\n"
        << "        std::span(kScriptDigests, " << script_digests.size() << "),\n"
        << "        std::span(kPageDigests, " << page_digests.size() << "));\n"
        << "    return table;\n}\n";
    if (!ns.empty()) cpp << "\n}  // namespace " << ns << "\n";

    // The blob goes first: the source includes it.
    if (!write_if_changed(out_bin, blob) || !write_if_changed(out_cpp, cpp.str())) {
        std::cerr << "pack_assets: cannot write the outputs\n";
        return 1;
    }
    return 0;
}
