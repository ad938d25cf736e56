// The shared HTTPS client against the loopback server: extra request headers, the final
// response's headers, the whole-request limit and the status texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http/http_client.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace morvane::http {
namespace {

using morvane::testing::HttpsTestServer;
using morvane::testing::Reply;
using morvane::testing::TestCertificates;

// Runs the HTTPS client against a loopback server and compares what the transfer handler received
// with what the server was scripted to send and recorded as asked. The fixture creates
// certificates in a temporary directory, starts the server with them and builds clients that trust
// their authority. A test scripts its replies before it sends a request, then reads the result,
// the collected head and body, and the server's request list. The last tests need no server: they
// check the status phrases and the test for visible ASCII.
class Collect final : public HttpTransferHandler {
public:
    bool on_head(const ResponseHead& h) override {
        head = h;
        return true;
    }
    // Appends by length, so zero bytes survive and pieces add up in arrival order. Nothing clears
    // the text between requests, so a test that compares it uses a fresh handler.
    bool on_body(const char* data, size_t size) override {
        body.append(data, size);
        return true;
    }
    bool stop_requested() override { return false; }
    ResponseHead head;
    std::string body;
};

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() : certs_(TestCertificates::make(dir_.path())), server(certs_) {
        // A proxy inherited from the environment could take requests meant for the loopback
        // server. The change affects the whole process, not just this fixture.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    }
    HttpClient client(std::optional<std::chrono::milliseconds> total = std::nullopt) {
        HttpClientSettings s;
        s.user_agent = "Test/1";
        s.ca_file = certs_.ca_file;
        s.total_timeout = total;
        auto c = HttpClient::create(s);
        EXPECT_TRUE(c.has_value());
        return std::move(*c);
    }

    // The declaration order matters: certs_ is built from dir_.path() and server from certs_.
    // Destruction runs in reverse, so the server goes before the directory.
    morvane::testing::TempDir dir_;
    TestCertificates certs_;
    HttpsTestServer server;
};

TEST_F(HttpClientTest, SendsExtraHeadersAndKeepsTheFinalResponsesHeaders) {
    // Both replies carry an ETag, in different letter case, so a value kept from the redirect or a
    // case-sensitive lookup would show up below.
    server.script({Reply(302, {{"Location", server.url("/final")}, {"ETag", "\"redirect\""}}, ""),
                   Reply(200, {{"etag", "\"final\""}, {"X-Other", " spaced "}}, "body")});
    Collect got;
    auto c = client();
    const TransferResult r = c.get(server.url("/start"), RequestHeaders{{"If-None-Match", "\"abc\""}}, got);
    ASSERT_TRUE(r.completed) << r.error;
    EXPECT_EQ(got.body, "body");
    ASSERT_NE(got.head.header("ETag"), nullptr);
    EXPECT_EQ(*got.head.header("ETag"), "\"final\"");
    ASSERT_NE(got.head.header("x-other"), nullptr);
    EXPECT_EQ(*got.head.header("x-other"), "spaced");
    // Location came with the 302 alone; finding it here would mean that the heads of both
    // responses were merged.
    EXPECT_EQ(got.head.header("Location"), nullptr);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].if_none_match, std::optional<std::string>("\"abc\""));
    EXPECT_EQ(server.requests()[0].user_agent, "Test/1");

    // The headers belong to one request only.
    server.script({Reply::ok("again")});
    Collect plain;
    ASSERT_TRUE(c.get(server.url("/plain"), 0, plain).completed);
    // Index 2 is the third request: the two from the redirect stay recorded after the new script.
    EXPECT_EQ(server.requests()[2].if_none_match, std::nullopt);
}

TEST_F(HttpClientTest, RefusesHeadersThatCouldSplitTheRequest) {
    auto c = client();
    // The four cases are a line break in the value, a line break in the name, an empty name and a
    // colon in the name.
    for (const RequestHeaders& headers : {RequestHeaders{{"If-None-Match", "a\r\nX-Evil: 1"}},
                                          RequestHeaders{{"X\nY", "v"}}, RequestHeaders{{"", "v"}},
                                          RequestHeaders{{"A:B", "v"}}}) {
        Collect got;
        const TransferResult r = c.get(server.url("/x"), headers, got);
        EXPECT_FALSE(r.completed);
        EXPECT_TRUE(r.error.starts_with("invalid request header ")) << r.error;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, TheWholeRequestLimitEndsAStalledBody) {
    Reply stalled = Reply::ok(std::string(100000, 'x'));
    stalled.stall_after = 1000;
    server.script({stalled});
    Collect got;
    auto c = client(std::chrono::milliseconds(300));
    const TransferResult r = c.get(server.url("/slow"), 0, got);
    EXPECT_FALSE(r.completed);
    // The handler never asks to stop, so running out of time has to appear as an error and not as
    // a stop.
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(r.error.empty());
    // The head arrived before the limit, so the handler holds status 200 although the transfer
    // failed.
    EXPECT_EQ(got.head.status, 200);
}

TEST_F(HttpClientTest, ChecksTheServersCertificateAndSpeaksOnlyHttps) {
    // The system's store does not know the test authority: the handshake fails, nothing is asked.
    auto untrusting = HttpClient::create(HttpClientSettings{});
    ASSERT_TRUE(untrusting.has_value());
    Collect got;
    const TransferResult refused = untrusting->get(server.url("/x"), 0, got);
    EXPECT_FALSE(refused.completed);
    EXPECT_FALSE(refused.error.empty());
    auto c = client();
    const TransferResult plain = c.get("http://127.0.0.1:" + std::to_string(server.port()) + "/x", 0, got);
    EXPECT_FALSE(plain.completed);
    EXPECT_FALSE(plain.error.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST(StatusText, CodeAndStandardPhrase) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(304), "304 Not Modified");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(418), "418 I'm a teapot");
    // A code without a phrase still keeps its number in the text, while reason_phrase answers
    // nullopt for an unknown one.
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(reason_phrase(200), std::optional<std::string_view>("OK"));
    EXPECT_EQ(reason_phrase(0), std::nullopt);
}

TEST(VisibleAscii, OnlyPrintableBytesWithoutSpaces) {
    EXPECT_TRUE(is_visible_ascii("W/\"abc-1\""));
    EXPECT_FALSE(is_visible_ascii(""));
    EXPECT_FALSE(is_visible_ascii("a b"));
    EXPECT_FALSE(is_visible_ascii("a\tb"));
    // The two bytes of the accented letter lie above the ASCII range; the next case is DEL, the
    // one control byte above the printable range.
    EXPECT_FALSE(is_visible_ascii("caf\xC3\xA9"));
    EXPECT_FALSE(is_visible_ascii("a\x7F"));
}

}  // namespace
}  // namespace morvane::http
