// libcurl behind the download's transfer interface. The easy handle is driven through a multi
// handle with short polls instead of curl_easy_perform, whose internal waits can last a second;
// the callbacks are trampolines that never let an exception cross into libcurl.
#include "http/http_client.hpp"

#include <array>
#include <mutex>

#include <curl/curl.h>

namespace morvane::http {
namespace {

// Runs one HTTPS GET at a time on a long-lived pair of libcurl handles and streams the answer to a
// caller's handler. create() sets the options that hold for the client's life; both get()
// overloads go through run(), which sets or clears the per-request options. While run() drives the
// multi handle, on_header() gathers each response head and on_write() passes on the body, sharing
// a Transfer that lives on run()'s stack. The handler sees on_head once, for the final response,
// before any body piece. Calls on one client must not overlap, because they share the handles and
// the error buffer.
constexpr int kPollMs = 50;
// Declared long, like the next constant, because curl_easy_setopt is variadic and reads numeric
// options as long. An eleventh redirect ends the transfer with an error.
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferBytes = 512 * 1024;

// The result is a view into the caller's bytes. Header lines arrive with their line ending, so the
// blank line "\r\n" that closes a head trims to empty, which on_header() tests for.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The status of a line "HTTP/1.1 206 Partial Content" (or "HTTP/2 200").
long status_of(std::string_view line) {
    // Reads up to three digits after the first space: "HTTP/1.1 206 Partial Content" gives 206.
    // With no space or fewer than three digits the result is 0, which on_header() treats as
    // neither interim nor redirect.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long code = 0;
    size_t digits = 0;
    for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3; ++i, ++digits)
        code = code * 10 + (line[i] - '0');
    return digits == 3 ? code : 0;
}

// Creators on several threads wait here until the one initialisation has finished, so no easy
// handle is made before it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer's callback state.
struct Transfer {
    HttpTransferHandler* handler = nullptr;
    ResponseHead head;
    // Set when the current head has a Location header; it tells a redirect that libcurl follows
    // from a 3xx answer that is itself the final response.
    bool location = false;
    int redirects = 0;        ///< redirect answers skipped on the way to the final response
    bool final_head = false;  ///< on_head was called: body pieces belong to the final response
    // Set when a handler ends the transfer or throws, or a stop is requested; run() checks it
    // before any libcurl error.
    bool stopped = false;
};

// libcurl calls this once per complete header line, for every response in the chain. A status line
// starts a new head, named lines fill it and a blank line closes it. Returning anything other than
// the byte count makes libcurl abort, which is how a refusal by the handler ends the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->final_head) return n;  // trailers of a chunked body
    try {
        const std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // Starting afresh drops the headers of an earlier interim or redirect answer. For 302
            // and then 200, the handler gets only the headers of the 200.
            t->head = ResponseHead{status_of(line), std::nullopt, std::nullopt, {}};
            t->location = false;
            return n;
        }
        if (trim(line).empty()) {
            const long status = t->head.status;
            // Interim answers and redirects that libcurl follows are not the response we read.
            if (status >= 100 && status < 200) return n;
            // A 304, or a 3xx without Location, leads nowhere else, so it falls through and is
            // delivered as the final head.
            if (status >= 300 && status < 400 && status != 304 && t->location) {
                ++t->redirects;
                return n;
            }
            // Set before the handler is called; from here on_write() delivers body bytes and later
            // header lines are ignored.
            t->final_head = true;
            if (!t->handler->on_head(t->head)) {
                t->stopped = true;
                return 0;
            }
            return n;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return n;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        t->head.headers.emplace_back(std::string(name), std::string(value));
        // A value that does not parse leaves content_length empty, while its raw text stays in
        // headers. If the header is repeated, the last one decides this field, whereas header()
        // finds the first.
        if (iequals(name, "content-length")) t->head.content_length = parse_content_length(value);
        else if (iequals(name, "content-range")) t->head.content_range = std::string(value);
        else if (iequals(name, "location")) t->location = true;
        return n;
    } catch (...) {
        t->stopped = true;
        return 0;
    }
}

// Pieces arrive in order with sizes chosen by libcurl; the data is valid only during the call. An
// exception is turned into a stop, so its message does not reach the result.
size_t on_write(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->final_head) return n;  // the body of a redirect
    try {
        if (!t->handler->on_body(data, n)) {
            t->stopped = true;
            return 0;
        }
        return n;
    } catch (...) {
        t->stopped = true;
        return 0;
    }
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A line break would end the header line early and begin another, and a NUL would cut it short,
// since run() hands the line to libcurl as a C string.
bool header_part_ok(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

// The pointer refers into this object's headers, so it lasts only until that vector changes or the
// head is destroyed. Null means no such header.
const std::string* ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return &value;
    return nullptr;
}

bool is_visible_ascii(std::string_view text) {
    if (text.empty()) return false;
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative, below 0x21,
    // or above 0x7E.
    for (char c : text)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

// The views point at string literals, so they stay valid for the whole run of the program.
std::optional<std::string_view> reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

std::string status_text(long status) {
    // For example 404 gives "404 Not Found" and 299, which has no phrase, gives "299 <unknown
    // status code>".
    std::string text = std::to_string(status) + " ";
    if (auto phrase = reason_phrase(status)) text.append(*phrase);
    else text.append("<unknown status code>");
    return text;
}

// Kept on the heap behind a unique_ptr because libcurl holds the address of the error buffer;
// moving an HttpClient leaves that address unchanged. A moved-from client has no handles and must
// not be used for a request.
struct HttpClient::Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};
    ~Handles() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

std::optional<uint64_t> parse_content_length(std::string_view value) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying, so n never wraps. With n at 1844674407370955161, a next digit
        // 5 gives exactly UINT64_MAX and is accepted; a 6 lowers the bound to 1844674407370955160
        // and the value is refused.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

HttpClient::HttpClient(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
// The moves and the destructor are defaulted here, where Handles is complete; the header only
// declares it, and unique_ptr needs the full type to delete it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(const HttpClientSettings& settings) {
    global_init();
    auto h = std::make_unique<Handles>();
    h->easy = curl_easy_init();
    h->multi = curl_multi_init();
    // If only one of the two was created, the destructor of Handles releases it on this return.
    if (!h->easy || !h->multi) return std::unexpected(std::string("out of memory"));

    CURLcode rc = CURLE_OK;
    // After the first failure the remaining calls do nothing, so rc and the error buffer still
    // describe the option that failed. libcurl copies string options, so settings need not outlive
    // create().
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h->easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, h->error.data());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count() * 1000));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
    // HTTPS and nothing else, for the first request and for every redirect.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.total_timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout->count()));
    if (!settings.ca_file.empty()) set(CURLOPT_CAINFO, settings.ca_file.c_str());
    // A proxy's CONNECT answer is not the server's response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_write);
    // Large reads: at the default 16 KiB the per-call overhead caps a fast link well below its speed.
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (rc != CURLE_OK) {
        std::string message = h->error[0] ? std::string(h->error.data()) : std::string(curl_easy_strerror(rc));
        return std::unexpected(std::move(message));
    }
    return HttpClient(std::move(h));
}

TransferResult HttpClient::get(const std::string& url, uint64_t range_from, HttpTransferHandler& handler) {
    return run(url, range_from, {}, handler);
}

// A range start of 0 means no Range option; a caller wanting one here passes it as an ordinary
// header.
TransferResult HttpClient::get(const std::string& url, const RequestHeaders& headers, HttpTransferHandler& handler) {
    return run(url, 0, headers, handler);
}

TransferResult HttpClient::run(const std::string& url, uint64_t range_from, const RequestHeaders& headers,
                               HttpTransferHandler& handler) {
    TransferResult result;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : headers) {
        // Checked before the easy handle is touched, so a refused header sends nothing and leaves
        // the client ready for another request.
        if (name.empty() || name.find(':') != std::string::npos || !header_part_ok(name) || !header_part_ok(value)) {
            result.error = "invalid request header " + name;
            return result;
        }
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) {
            result.error = "out of memory";
            return result;
        }
        (void)list.release();
        // curl_slist_append returns the same head once the list is non-empty. Ownership is
        // released first, because reset() alone would free the very list that grown points to.
        // When an append fails, the old list is still owned and gets freed.
        list.reset(grown);
    }
    CURL* easy = handles_->easy;
    CURLM* multi = handles_->multi;
    Transfer transfer;
    transfer.handler = &handler;
    // A start of 1000 becomes "1000-", which libcurl sends as "Range: bytes=1000-".
    const std::string range = range_from > 0 ? std::to_string(range_from) + "-" : std::string();
    // The buffer outlives each request; clearing it keeps an earlier failure's text out of this
    // result.
    handles_->error[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Options persist on the easy handle, so the null is needed to remove a range left by a
    // previous call.
    curl_easy_setopt(easy, CURLOPT_RANGE, range_from > 0 ? range.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());

    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
        result.error = curl_multi_strerror(mc);
        return result;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    // The poll returns early on socket activity and otherwise after kPollMs, so the stop question
    // comes round even when the network is silent. It is first asked after the initial perform.
    while (mc == CURLM_OK && running > 0 && !transfer.stopped) {
        if (handler.stop_requested()) {
            transfer.stopped = true;
            break;
        }
        mc = curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        if (mc == CURLM_OK) mc = curl_multi_perform(multi, &running);
    }

    CURLcode code = CURLE_OK;
    bool done = false;
    int left = 0;
    // The transfer's own result comes only through this queue; curl_multi_perform reports just the
    // state of the multi handle. A transfer stopped midway may have no message, leaving done
    // false.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            code = msg->data.result;
            done = true;
        }
    }
    // Removing a handle in mid-transfer drops its connection: nothing more is read.
    curl_multi_remove_handle(multi, easy);
    // transfer and list are locals of this call and libcurl keeps only their addresses, so the
    // reusable handle must let go of them before they are destroyed.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

    // Tested first because a callback that returned 0 also makes libcurl report a write error; a
    // deliberate stop would otherwise look like a failure.
    if (transfer.stopped) {
        result.stopped = true;
    } else if (mc != CURLM_OK) {
        result.error = curl_multi_strerror(mc);
    } else if (done && code == CURLE_OK) {
        result.completed = true;
    } else {
        // The error buffer usually has more detail than the generic text for the code, but libcurl
        // may leave it empty.
        result.error = handles_->error[0] ? std::string(handles_->error.data()) : std::string(curl_easy_strerror(code));
        // Only https is allowed for redirects, so an unsupported protocol after one means the
        // server sent us elsewhere: a refusal of the address, not a network failure worth a retry.
        result.refused_redirect = code == CURLE_UNSUPPORTED_PROTOCOL && transfer.redirects > 0;
    }
    return result;
}

}  // namespace morvane::http
