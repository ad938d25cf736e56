// A scripted HTTPS server on 127.0.0.1 for the download tests and benchmarks: each
// request takes the next scripted reply (status, headers, body, and how the body misbehaves), and
// the certificate comes from a throw-away certificate authority that `openssl` makes at run time.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

// Serves one request per TLS connection, each connection on its own thread. The acceptor thread
// hands a socket to serve, which does the handshake and calls answer; answer logs the request,
// takes a routed or general reply and sends it with whatever fault the reply asks for. Replies
// must be queued before the client asks, because a request that finds none gets its 404 at once.
// One mutex guards the stop flag, open sockets, reply queues and request log, and one condition
// variable wakes both waiting tests and stalled replies.
extern char** environ;

namespace morvane::testing {

/// A certificate authority and a server certificate for 127.0.0.1 (and localhost) signed by it,
/// made in `dir` by the openssl program.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;

    // The order matters: the authority's key and certificate come first, then the server's key and
    // signing request, then the signature that needs both. The folder must already exist, since
    // opening the config file does not create it.
    static TestCertificates make(const std::filesystem::path& dir) {
        const auto cnf = dir / "openssl.cnf";
        // The stream is a temporary, so the config is flushed and closed at the end of this
        // statement, before openssl reads it.
        std::ofstream(cnf) << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Morvane Test CA\n"
                              "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                              "subjectKeyIdentifier = hash\n"
                              "[server_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                              "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n"
                              "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
        TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
        const std::string ca_key = (dir / "ca.key").string(), csr = (dir / "server.csr").string();
        // -nodes leaves the key unencrypted, so openssl never stops to ask for a passphrase.
        run({"openssl", "req", "-x509", "-config", cnf.string(), "-extensions", "ca_ext", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out", c.ca_file.string(), "-days", "2"});
        run({"openssl", "req", "-new", "-config", cnf.string(), "-subj", "/CN=127.0.0.1", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", c.server_key.string(), "-out", csr});
        // The extensions are given here because the signing request carries none; the
        // subjectAltName among them is what lets a client accept the address 127.0.0.1.
        run({"openssl", "x509", "-req", "-in", csr, "-CA", c.ca_file.string(), "-CAkey", ca_key, "-set_serial", "2",
             "-days", "2", "-extfile", cnf.string(), "-extensions", "server_ext", "-out", c.server_cert.string()});
        return c;
    }

private:
    // Runs a program found through PATH and waits for it, throwing unless it exits with 0. The
    // list needs at least two entries, as the error message quotes args[1].
    static void run(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        // These pointers borrow from args, which outlives the spawn; the cast only satisfies the
        // signature, as posix_spawnp does not change the strings.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start openssl");
        int status = 0;
        // A signal may interrupt the wait before the child has ended, so EINTR means wait again.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openssl failed: " + args[1]);
    }
};

/// One scripted answer.
struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  ///< beside Content-Length and Connection
    std::string body;
    /// Content-Length to state; none: body.size(); a negative value: no Content-Length at all.
    std::optional<int64_t> content_length;
    /// After this many body bytes the connection is dropped without a TLS close.
    std::optional<size_t> break_after;
    /// After this many body bytes nothing more is sent until the server stops.
    std::optional<size_t> stall_after;
    /// No answer at all: the request is read and the connection left waiting.
    bool stall_head = false;
    /// A pause before each 16 KiB piece of the body.
    std::chrono::milliseconds piece_delay{0};

    // Declared because the constructor below suppresses the implicit default one, which answer
    // needs for the reply it fills in later.
    Reply() = default;
    Reply(int status_code, std::vector<std::pair<std::string, std::string>> extra_headers, std::string bytes)
        : status(status_code), headers(std::move(extra_headers)), body(std::move(bytes)) {}

    static Reply ok(std::string body) { return Reply(200, {}, std::move(body)); }
    static Reply status_only(int status) { return Reply(status, {}, "status " + std::to_string(status)); }
};

// What a test can check about a request. An absent Range or If-None-Match stays nullopt, while an
// absent User-Agent cannot be told from a blank one.
struct SeenRequest {
    std::string target;
    std::optional<std::string> range;
    // Taken once the whole request head has been read, on the steady clock, so the gap between two
    // requests can be measured.
    std::chrono::steady_clock::time_point at;
    std::string user_agent;
    std::optional<std::string> if_none_match;
};

class HttpsTestServer {
public:
    // Once this returns the socket is already listening, so a client may connect at once, even
    // before the acceptor thread has first polled.
    explicit HttpsTestServer(const TestCertificates& certs) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the test process
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certs.server_cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, certs.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("server TLS set-up failed");
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 makes the kernel choose a free port, so servers can run side by side; getsockname
        // below learns which one it was.
        addr.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because accept_loop uses the listening socket and the workers use the TLS
        // context.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // Stops in a fixed order: raise the flag, unblock the workers, join the acceptor, then join
    // the workers. The acceptor goes first because it alone adds to workers_, so the list is final
    // when the loop walks it.
    ~HttpsTestServer() {
        {
            // The lock must be released before the joins, since each worker takes the same mutex
            // to finish.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Shutdown makes blocked TLS reads and writes return. The descriptor is not closed
            // here, because its worker still uses it and closes it itself.
            for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        cv_.notify_all();
        acceptor_.join();
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
        SSL_CTX_free(ctx_);
    }

    uint16_t port() const { return port_; }
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    /// Replies for requests of one target (path and query), taken before the general script, in
    /// order; concurrent requests of different targets then get their own answers.
    void route(const std::string& target, std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        // Appends to what the target already has queued. The key is compared with the request
        // line's exact text, so "/a" and "/a?x=1" are different routes.
        for (auto& r : replies) routes_[target].push_back(std::move(r));
    }

    /// Appends replies; a request that finds the script empty is answered 404.
    void script(std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        for (auto& r : replies) script_.push_back(std::move(r));
    }

    // Returns a copy, so the caller can go through it while workers keep appending.
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Counts body bytes handed to TLS over all replies, without heads; the client may have
    // received fewer.
    uint64_t body_bytes_sent() const { return body_bytes_.load(); }

    /// Waits until `n` requests have arrived; false on time-out.
    bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The count runs from the server's start, not from this call: after one request, waiting
        // for 2 needs just one more. A counted request may not have been answered yet.
        return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
    }

private:
    void accept_loop() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            pollfd p{listen_fd_, POLLIN, 0};
            // Nothing wakes this poll on shutdown, so the 20 ms limit bounds how long the
            // destructor waits for the flag to be seen.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // The stop may have come since the check above; a socket registered now would miss the
            // destructor's shutdown and could leave its worker blocked.
            if (stopping_) {
                ::close(fd);
                return;
            }
            // Registered before the worker starts and under the same lock, so the worker's removal
            // in serve finds the entry.
            open_fds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Waits until the server stops.
    void stall() {
        std::unique_lock lock(mutex_);
        // New requests notify the same condition variable, so the predicate is needed to sleep on
        // through those wake-ups.
        cv_.wait(lock, [&] { return stopping_; });
    }

    static bool write_all(SSL* ssl, const char* data, size_t size) {
        while (size > 0) {
            // SSL_write takes an int length, so each call is capped at 1 MiB and the loop goes on
            // from what was accepted.
            const int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        bool graceful = false;
        if (SSL_accept(ssl) == 1) graceful = answer(ssl);
        // Sends the TLS close notice. Skipping it is how a dropped connection looks different to
        // the client from a finished reply.
        if (graceful) SSL_shutdown(ssl);
        SSL_free(ssl);
        std::lock_guard lock(mutex_);
        // Removed under the lock before the close, so the destructor cannot shut down a number the
        // system has since given to another socket.
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    // One request and its scripted reply; false when the connection is to be dropped, not closed.
    bool answer(SSL* ssl) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            // The size is tested before appending, so a head can grow to at most 65536 + 4096
            // bytes; a longer one drops the connection.
            if (n <= 0 || request.size() > 65536) return false;
            request.append(buf, static_cast<size_t>(n));
        }
        SeenRequest seen{{}, std::nullopt, std::chrono::steady_clock::now(), {}, std::nullopt};
        const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from 4:
        // "/a".
        seen.target = request.substr(sp1 + 1, sp2 - sp1 - 1);
        for (size_t at = request.find("\r\n") + 2; at < request.size();) {
            const size_t end = request.find("\r\n", at);
            const std::string line = request.substr(at, end - at);
            at = end + 2;
            // The name must be given in lower case, as only the line's side is lowered. In "Range:
            // bytes=5-" the colon is at 5, the value search starts at 6 and finds 7, giving
            // "bytes=5-".
            auto value_of = [&](std::string_view name) -> std::optional<std::string> {
                if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
                for (size_t i = 0; i < name.size(); ++i)
                    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
                const size_t start = line.find_first_not_of(' ', name.size() + 1);
                return start == std::string::npos ? std::string() : line.substr(start);
            };
            if (auto v = value_of("range")) seen.range = *v;
            if (auto v = value_of("user-agent")) seen.user_agent = *v;
            if (auto v = value_of("if-none-match")) seen.if_none_match = *v;
        }
        Reply reply;
        {
            // Logging and choosing the reply share one lock, so concurrent requests take general
            // replies in the order they are logged.
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
            // A route whose replies are used up falls through to the general script.
            if (auto routed = routes_.find(seen.target); routed != routes_.end() && !routed->second.empty()) {
                reply = std::move(routed->second.front());
                routed->second.pop_front();
            } else if (script_.empty()) {
                reply = Reply::status_only(404);
            } else {
                reply = std::move(script_.front());
                script_.pop_front();
            }
        }
        cv_.notify_all();

        if (reply.stall_head) {
            stall();
            return false;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\n";
        const int64_t length = reply.content_length.value_or(static_cast<int64_t>(reply.body.size()));
        // Without a length, the client can tell the end of the body only by the connection
        // closing.
        if (length >= 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
        for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";
        if (!write_all(ssl, head.data(), head.size())) return false;

        size_t limit = reply.body.size();
        // Only the sending is cut, not the stated length: a 100-byte body with break_after 40
        // still announces 100. If both cuts are set the smaller counts, and the reply stalls.
        if (reply.break_after) limit = std::min(limit, *reply.break_after);
        if (reply.stall_after) limit = std::min(limit, *reply.stall_after);
        constexpr size_t piece = 16384;
        // With a delay, 40000 bytes go out as 16384, 16384 and 7232, with a pause before each.
        const size_t chunk = reply.piece_delay.count() > 0 ? piece : (size_t{1} << 20);
        for (size_t at = 0; at < limit; at += chunk) {
            if (reply.piece_delay.count() > 0) {
                std::unique_lock lock(mutex_);
                // Waiting on the condition variable instead of sleeping lets a stop end the pause
                // early.
                if (cv_.wait_for(lock, reply.piece_delay, [&] { return stopping_; })) return false;
            }
            const size_t n = std::min(chunk, limit - at);
            if (!write_all(ssl, reply.body.data() + at, n)) return false;
            body_bytes_ += n;
        }
        if (reply.stall_after) {
            stall();
            return false;
        }
        // Setting break_after drops the connection even when the limit is beyond the body's end.
        return !reply.break_after;
    }

    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> workers_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<int> open_fds_;
    std::deque<Reply> script_;
    std::map<std::string, std::deque<Reply>> routes_;
    std::vector<SeenRequest> requests_;
    std::atomic<uint64_t> body_bytes_{0};
};

}  // namespace morvane::testing
