// The device-frame catalog commands end to end through the headless runner over a temporary data
// directory: the built-in catalog, a forced synchronisation, a variant's pictures and the cache
// commands against the loopback HTTPS server (a runner that trusts its test authority), the
// folder launcher, and the argument errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "mockup/mockup_fixture.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using Ordered = nlohmann::ordered_json;
using mockup::testing::read_file;
using mockup::testing::TestCatalog;
using mockup::testing::write_file;
using morvane::testing::HttpsTestServer;
using morvane::testing::Reply;
using morvane::testing::TempDir;
using morvane::testing::TestCertificates;

// Runs the catalog commands as child processes and checks their answers, the files they leave and
// the requests they send. The fixture starts a local HTTPS server, writes a snapshot that points
// at it and passes the locations through environment variables. Each call to invoke is a new
// process, so what one run hands to the next is what it stored in the data folder. Arguments are
// wrapped in single quotes for the shell, so no text given to quoted may contain one.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct InvokeRun {
    int status = -1;
    std::string out;
    std::string err;
    // The ordered type keeps keys in written order, which one test compares. Text that is not JSON
    // gives a discarded value instead of an exception, so check is_discarded or the status before
    // reading members.
    Ordered answer() const { return Ordered::parse(out.substr(0, out.find('\n')), nullptr, false); }
};

// Starts one child and collects its exit status and both streams. The environment text is pasted
// unquoted in front of the program, so callers must quote each value themselves.
InvokeRun run_binary(const std::string& binary, const std::string& environment, const std::string& name,
               const std::string& json) {
    TempDir dir;
    // Proxy variables of the host are removed so that requests to the loopback server are not sent
    // elsewhere. The -u options have to stand before the assignments, as env reads options first.
    const std::string command = "env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY " + environment + " " +
                                quoted(binary) + " " + name + " " + quoted(json) + " >" + quoted((dir / "out").string()) +
                                " 2>" + quoted((dir / "err").string());
    const int raw = std::system(command.c_str());
    // The output files are read while their folder still exists; it goes away on return.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "out"), read_file(dir / "err")};
}

// Holds the server, its certificates and two temporary folders. GoogleTest builds a new object for
// each test, so stored files and request counts do not carry over between tests, only between runs
// within one.
class MockupCommands : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not as listed here: the certificate folder
    // must exist before the certificates, and those before the server.
    MockupCommands() : certs_(TestCertificates::make(certs_dir_.path())), server(certs_) {
        // The address comes from the running server, and the snapshot embeds it, so it has to be
        // set before the text is written.
        catalog.base_url = server.url("/device-frames/assets");
        write_file(snapshot_file(), catalog.text());
    }

    // The snapshot and the launch log live beside the certificates, outside the data folder, so
    // they do not disturb checks on what the commands create there.
    std::filesystem::path snapshot_file() const { return certs_dir_ / "snapshot.json"; }
    std::filesystem::path launch_log() const { return certs_dir_ / "launched"; }
    std::filesystem::path frames() const { return data / "app.morvane.desktop" / "device-frames"; }
    std::filesystem::path assets() const { return frames() / "assets"; }

    /// The runner with this server's snapshot, service and authority.
    InvokeRun invoke(const std::string& name, const std::string& json = "{}") const {
        // Each entry redirects one thing the runner would otherwise take from its surroundings:
        // data folder, snapshot, service address, trusted authority and launcher.
        const std::string environment = "XDG_DATA_HOME=" + quoted(data.path().string()) +
                                        " MORVANE_TEST_DEVICE_SNAPSHOT=" + quoted(snapshot_file().string()) +
                                        " MORVANE_TEST_DEVICE_SERVICE=" + quoted(server.url("")) +
                                        " MORVANE_TEST_CA_FILE=" + quoted(certs_.ca_file.string()) +
                                        " MORVANE_TEST_LAUNCH_LOG=" + quoted(launch_log().string());
        return run_binary(MORVANE_INVOKE_TEST_SERVER_BIN, environment, name, json);
    }
    /// The product's runner: built-in snapshot, no service override, no launcher.
    InvokeRun invoke_product(const std::string& name, const std::string& json = "{}") const {
        return run_binary(MORVANE_INVOKE_BIN, "XDG_DATA_HOME=" + quoted(data.path().string()), name, json);
    }

    // Becomes XDG_DATA_HOME for both runners, so a product run and a test run within one test see
    // the same stored state.
    TempDir data;
    // Keep this above certs_ and server, which depend on it while being built.
    TempDir certs_dir_;
    TestCertificates certs_;
    HttpsTestServer server;
    TestCatalog catalog;
};

TEST_F(MockupCommands, TheBuiltInCatalogWithoutAFolder) {
    const InvokeRun run = invoke_product("mockup_get_catalog");
    ASSERT_EQ(run.status, 0) << run.err;
    const Ordered answer = run.answer();
    ASSERT_TRUE(answer.at("ok").get<bool>()) << run.out;
    const Ordered& value = answer.at("value");
    // Keys are gathered in document order, so the comparison fixes their sequence as well as their
    // names.
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"manifest", "source", "lastCheckedAtMs", "lastUpdatedAtMs",
                                              "cachedVariantKeys", "cachedThumbKeys", "cacheBytes", "cacheDir"}));
    EXPECT_EQ(value.at("source"), "snapshot");
    EXPECT_EQ(value.at("manifest").at("devices").size(), 14u);
    EXPECT_EQ(value.at("manifest").at("manifestVersion"), "2026.12.11.0233");
    EXPECT_TRUE(value.at("lastCheckedAtMs").is_null());
    EXPECT_EQ(value.at("cacheBytes"), 0);
    EXPECT_EQ(value.at("cacheDir"), frames().string());
    // The folder's path is reported although it does not exist; asking for the catalog must not
    // create it.
    EXPECT_FALSE(std::filesystem::exists(frames()));
}

TEST_F(MockupCommands, AForcedSyncStoresTheCatalogAndAnnouncesIt) {
    auto remote = catalog.json();
    remote["manifestVersion"] = "2026.02.02.0000";
    // One scripted reply serves the one request the forced run may send.
    server.script({Reply(200, {{"ETag", "\"e1\""}}, remote.dump())});
    const InvokeRun run = invoke("mockup_sync_catalog", R"({"force":true})");
    ASSERT_EQ(run.status, 0) << run.err;
    const Ordered answer = run.answer();
    ASSERT_TRUE(answer.at("ok").get<bool>()) << run.out;
    EXPECT_EQ(answer.at("value").at("status"), "updated");
    EXPECT_EQ(answer.at("value").at("manifestVersion"), "2026.02.02.0000");
    EXPECT_TRUE(answer.at("value").at("error").is_null());
    EXPECT_EQ(answer.at("value").at("catalog").at("source"), "cached");
    // The announcement goes to stderr as an event line. It carries the version set above, while
    // the date and the count of 2 come from the fixture's catalog.
    EXPECT_NE(run.err.find("event morvane://mockup-catalog-updated "
                           R"({"manifestVersion":"2026.02.02.0000","updatedAt":"2026-01-01T00:00:00Z","deviceCount":2})"),
              std::string::npos)
        << run.err;
    // Asserted before the first element is read, which would be invalid on an empty list.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/device-frames/manifest.json");

    // Within the day and without force: nothing is asked.
    const InvokeRun again = invoke("mockup_sync_catalog", R"({"force":null})");
    // A null force counts as not forced. The time of the last check was stored by the earlier
    // process, so this one skips the request and the count stays at 1.
    EXPECT_EQ(again.answer().at("value").at("status"), "skippedTtl");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(invoke("mockup_get_catalog").answer().at("value").at("source"), "cached");
}

TEST_F(MockupCommands, EnsuresAVariantsPictures) {
    // The variant needs three pictures: its frame, the phone's mask and its thumbnail. Each is
    // served under the same path that the snapshot's base address leads to.
    for (const auto* a : {&catalog.black_frame, &catalog.phone_mask, &catalog.black_thumb})
        server.route("/device-frames/assets/" + a->file, {Reply::ok(a->content)});
    const InvokeRun run = invoke("mockup_ensure_device_assets", R"({"deviceId":"phone","variantId":"black"})");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string assets_dir = assets().string();
    EXPECT_EQ(run.out, R"({"ok":true,"value":{"deviceId":"phone","variantId":"black","framePath":")" + assets_dir +
                           R"(/b1_frame.webp","maskPath":")" + assets_dir + R"(/p1_mask.webp","thumbPath":")" +
                           assets_dir + R"(/b1_thumb.webp","cached":false}})" "\n");
    // One download for each picture. The second run finds them on the disk, reports cached as true
    // and leaves the count at 3.
    EXPECT_EQ(server.requests().size(), 3u);
    const InvokeRun again = invoke("mockup_ensure_device_assets",
                             R"({"deviceId":"phone","variantId":"black","includeThumbOnly":null})");
    EXPECT_EQ(again.answer().at("value").at("cached"), true);
    EXPECT_EQ(server.requests().size(), 3u);
    const Ordered listed = invoke("mockup_get_catalog").answer().at("value");
    // Keys join the two ids with a slash, so device phone and variant black give phone/black.
    EXPECT_EQ(listed.at("cachedVariantKeys"), Ordered::array({"phone/black"}));
    EXPECT_EQ(listed.at("cachedThumbKeys"), Ordered::array({"phone/black"}));

    const InvokeRun unknown = invoke("mockup_ensure_device_assets", R"({"deviceId":"watch","variantId":"black"})");
    EXPECT_EQ(unknown.out, "{\"ok\":false,\"error\":\"Unknown device id: watch\"}\n");
}

TEST_F(MockupCommands, ClearsTheCacheAndOpensItsFolder) {
    // The sizes differ so that the total shows each file was counted: 100 + 200 + 300 = 600 bytes
    // freed from 3 files.
    write_file(assets() / "a.webp", std::string(100, 'a'));
    write_file(assets() / "b.webp", std::string(200, 'b'));
    write_file(assets() / "c.webp", std::string(300, 'c'));
    std::filesystem::create_directories(assets() / "sub");
    const InvokeRun cleared = invoke("mockup_clear_cache");
    EXPECT_EQ(cleared.out, "{\"ok\":true,\"value\":{\"freedBytes\":600,\"removedFiles\":3,\"remainingBytes\":0}}\n");
    // Only files are removed; a subfolder stays and is not counted.
    EXPECT_TRUE(std::filesystem::is_directory(assets() / "sub"));

    // Removed first, to show that the open command creates the folder before handing it to the
    // launcher.
    std::filesystem::remove_all(frames());
    const InvokeRun opened = invoke("mockup_open_cache_dir");
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "{\"ok\":true,\"value\":\"" + frames().string() + "\"}\n");
    EXPECT_TRUE(std::filesystem::is_directory(frames()));
    // The log separates program and argument with a NUL byte and ends with a newline. The NUL is
    // appended as a character because inside a C string literal it would end the text there.
    EXPECT_EQ(read_file(launch_log()), std::string("xdg-open") + '\0' + frames().string() + "\n");

    // A host that cannot start programs leaves the disk alone.
    std::filesystem::remove_all(frames());
    EXPECT_EQ(invoke_product("mockup_open_cache_dir").out,
              "{\"ok\":false,\"error\":\"command `mockup_open_cache_dir` is not available yet\"}\n");
    EXPECT_FALSE(std::filesystem::exists(frames()));
}

TEST_F(MockupCommands, RefusesBadArgumentsBeforeDoingAnything) {
    struct Case {
        const char* name;
        const char* json;
        std::string error;
    };
    // Wrong types and a missing key, each with its full message. The last case gives valid ids, so
    // an optional flag of the wrong type is enough to refuse the call.
    const std::vector<Case> cases = {
        {"mockup_sync_catalog", R"({"force":"yes"})",
         "invalid args `force` for command `mockup_sync_catalog`: invalid type: string \"yes\", expected a boolean"},
        {"mockup_clear_cache", R"({"unusedOnly":1})",
         "invalid args `unusedOnly` for command `mockup_clear_cache`: invalid type: integer `1`, expected a boolean"},
        {"mockup_ensure_device_assets", R"({"variantId":"black"})",
         "invalid args `deviceId` for command `mockup_ensure_device_assets`: command mockup_ensure_device_assets "
         "missing required key deviceId"},
        {"mockup_ensure_device_assets", R"({"deviceId":"phone","variantId":7})",
         "invalid args `variantId` for command `mockup_ensure_device_assets`: invalid type: integer `7`, expected a string"},
        {"mockup_ensure_device_assets", R"({"deviceId":"phone","variantId":"black","includeThumbOnly":[]})",
         "invalid args `includeThumbOnly` for command `mockup_ensure_device_assets`: invalid type: sequence, expected a boolean"},
    };
    for (const Case& c : cases) {
        const InvokeRun run = invoke(c.name, c.json);
        const Ordered answer = run.answer();
        // Stops here when the runner printed no JSON, since reading members of a discarded value
        // would throw.
        ASSERT_FALSE(answer.is_discarded()) << run.out << run.err;
        EXPECT_FALSE(answer.at("ok").get<bool>()) << c.json;
        EXPECT_EQ(answer.at("error"), c.error) << c.json;
    }
    // Checked after all the cases: a refused call must neither contact the server nor create the
    // folder.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(frames()));
}

}  // namespace
}  // namespace morvane::app
