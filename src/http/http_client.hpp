// The HTTP client of the downloads (models, device frames, the device catalog): one libcurl handle
// per client, HTTPS only (a redirect elsewhere is refused, not followed), TLS verification always
// on, a proxy taken from the environment as libcurl does, and a transfer loop that asks its handler
// whether to stop at least every 50 ms, so a cancel is seen while connecting, waiting for a
// response or stalled.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::http {

struct HttpClientSettings {
    std::string user_agent;
    std::chrono::seconds connect_timeout{20};
    /// A transfer that moves less than one byte a second for this long fails (a dead connection
    /// would otherwise never end); there is no limit on a whole request.
    std::chrono::seconds low_speed_time{60};
    /// The whole request, from the start of connecting to the end of the body; none: no limit.
    std::optional<std::chrono::milliseconds> total_timeout;
    /// Certificate authorities to trust instead of the system's store; empty: the system's store.
    std::filesystem::path ca_file;
};

/// Status and the headers the download looks at, of the final response (after redirects).
struct ResponseHead {
    long status = 0;
    std::optional<uint64_t> content_length;
    std::optional<std::string> content_range;
    /// Every header line of the final response as (name, value), values trimmed, in order.
    std::vector<std::pair<std::string, std::string>> headers;

    /// The value of the first header named `name` (compared without regard to ASCII case).
    const std::string* header(std::string_view name) const;
};

/// Extra request headers as (name, value).
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpTransferHandler {
public:
    virtual ~HttpTransferHandler() = default;
    /// The final response's head; false ends the transfer (its body is not read).
    virtual bool on_head(const ResponseHead& head) = 0;
    /// One piece of the body, in order; false ends the transfer.
    virtual bool on_body(const char* data, size_t size) = 0;
    /// Asked between network events, at least every 50 ms; true ends the transfer.
    virtual bool stop_requested() = 0;
};

struct TransferResult {
    bool completed = false;  ///< the response was read to its end
    bool stopped = false;    ///< a handler ended the transfer (on_head/on_body false, or stop_requested)
    /// A redirect pointed at an address that is not HTTPS; it was not followed (`error` says more).
    bool refused_redirect = false;
    std::string error;       ///< the client's message when neither completed nor stopped
};

class HttpClient {
public:
    /// Builds the client. Failure: libcurl's message (the caller adds its context).
    static std::expected<HttpClient, std::string> create(const HttpClientSettings& settings);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    /// GET `url`, with "Range: bytes=<range_from>-" when range_from is above 0.
    TransferResult get(const std::string& url, uint64_t range_from, HttpTransferHandler& handler);
    /// GET `url` with `headers` added. A name or value holding a line break or NUL (or a name that
    /// is empty or holds ':') is refused without a request ("invalid request header <name>").
    TransferResult get(const std::string& url, const RequestHeaders& headers, HttpTransferHandler& handler);

private:
    TransferResult run(const std::string& url, uint64_t range_from, const RequestHeaders& headers,
                       HttpTransferHandler& handler);
    struct Handles;
    explicit HttpClient(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

/// The standard reason phrase of a status code ("Not Found" for 404); none for a code without one.
std::optional<std::string_view> reason_phrase(long status);

/// The code, a space and its reason phrase ("404 Not Found"), or "<unknown status code>" in place
/// of the phrase.
std::string status_text(long status);

/// True when every byte is visible ASCII (0x21 to 0x7E) and there is at least one.
bool is_visible_ascii(std::string_view text);

/// "Content-Length" as a number: decimal digits only (white space around them allowed).
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace morvane::http
