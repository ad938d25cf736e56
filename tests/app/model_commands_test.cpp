// The model commands: listing, the models folder, deletion and cancel end to end through
// morvane-invoke over a temporary data directory; downloads against a local HTTPS test server (a
// runner that trusts its certificate authority); the look-ups the AI commands use, the folder
// launcher and the session releases of a deletion in process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model_command_rows.hpp"
#include "app/model_records.hpp"
#include "app_harness.hpp"
#include "model_store/download_fixture.hpp"
#include "support/https_test_server.hpp"
#include "models/catalog.hpp"
#include "support/temp_dir.hpp"

namespace morvane::app {
namespace {

using namespace std::chrono_literals;
using Ordered = nlohmann::ordered_json;
using morvane::testing::HttpsTestServer;
using morvane::testing::Reply;
using morvane::testing::TempDir;
using morvane::testing::TestCertificates;

// Must match the event name the runner prints, since `progress_payloads` picks its lines by it.
constexpr std::string_view kProgressEvent = "morvane://model-download-progress";

// The order counts: answers are parsed into an ordered object, so comparing with this list checks
// both which members are written and in what sequence.
const std::vector<std::string> kEntryKeys = {"id",       "toolId",   "bundleId",  "bundleName",     "name",
                                             "fileName", "url",      "sizeBytes", "sha256",         "required",
                                             "license",  "author",   "installed", "installedBytes", "localPath",
                                             "downloading"};

// A file that does not exist reads as an empty string, so a test that needs to tell missing from
// empty has to ask the file system as well.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the folders on the way and replaces existing content. The stream is a temporary, closed
// at the end of the statement, so the bytes are there for the next process when this returns.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Single quotes keep the double quotes of a JSON argument intact in the shell. Precondition: no
// single quote in the text.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct RunOutput {
    // The exit code, or -1 when the process did not exit normally.
    int status;
    std::string out;
    std::string err;
};

/// Runs `binary` with one command and its JSON argument under `environment` (already quoted), with
/// no proxy: the test server is on the loopback interface.
RunOutput run_binary(const std::string& binary, const std::string& environment, const std::string& name,
               const std::string& json = "{}") {
    // Every run has its own folder for the two output files. It is deleted on return, after both
    // have been read into the result.
    TempDir dir;
    const std::string command = "env -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY " + environment + " " +
                                quoted(binary) + " " + name + " " + quoted(json) + " >" + quoted((dir / "out").string()) +
                                " 2>" + quoted((dir / "err").string());
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
}

/// The answer line's value (the run must have succeeded), keys in their written order.
Ordered answer_value(const RunOutput& run) {
    // The exit code is 0 for refused commands too, as `answer_error` expects the same; success or
    // failure is told by "ok" in the answer. Output that is not JSON makes the parse throw, which
    // fails the test.
    EXPECT_EQ(run.status, 0);
    const Ordered answer = Ordered::parse(run.out);
    EXPECT_TRUE(answer.at("ok").get<bool>()) << run.out;
    return answer.value("value", Ordered());
}

std::string answer_error(const RunOutput& run) {
    EXPECT_EQ(run.status, 0);
    const Ordered answer = Ordered::parse(run.out);
    EXPECT_FALSE(answer.at("ok").get<bool>()) << run.out;
    // An answer without an error text gives an empty string, which then fails the caller's
    // comparison instead of throwing.
    return answer.value("error", std::string());
}

std::vector<std::string> keys_of(const Ordered& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

/// The payloads of the download's progress events, in order, from the runner's stderr lines.
std::vector<std::string> progress_payloads(const std::string& err) {
    std::vector<std::string> payloads;
    std::istringstream lines(err);
    // Event lines read "event", the name, then the JSON payload, separated by spaces. The prefix
    // must stand at the very start of the line; other stderr lines are passed over.
    const std::string prefix = "event " + std::string(kProgressEvent) + " ";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) payloads.push_back(line.substr(prefix.size()));
    return payloads;
}

/// A data directory for the runner, with the models folder inside it.
class ModelCommandsEndToEnd : public ::testing::Test {
protected:
    // Follows the XDG_DATA_HOME that `invoke` sets, so both must change together.
    std::filesystem::path models_dir() const { return data_ / "app.morvane.desktop" / "models"; }
    // A new process for each call: what one call leaves for the next is on disk and nowhere else.
    RunOutput invoke(const std::string& name, const std::string& json = "{}") const {
        return run_binary(MORVANE_INVOKE_BIN, "XDG_DATA_HOME=" + quoted(data_.path().string()), name, json);
    }
    TempDir data_;
};

// Three files cover the three states that could be mistaken for each other: a non-empty file
// counts as installed, an empty one does not, and neither does a leftover ".part".
TEST_F(ModelCommandsEndToEnd, ListsEveryCatalogModelWithItsStateOnThisMachine) {
    write_file(models_dir() / "lama-fp16w.onnx", "weights");                     // placed by hand: installed
    write_file(models_dir() / "birefnet-lite-fp16-opset19.onnx", "");           // empty: not installed
    write_file(models_dir() / "4x-nomoswebphoto-realplksr-fp16.onnx.part", "x");  // partial only: not installed

    const Ordered entries = answer_value(invoke("list_models"));
    const auto catalog = models::load_model_catalog();
    ASSERT_TRUE(catalog);
    // The listing keeps the catalog's order, which lets the loop compare entry i with model i. The
    // fixed count of 6 has to be raised when a model is added, as do the positions used at the end
    // of the test.
    ASSERT_EQ(entries.size(), catalog->models.size());
    ASSERT_EQ(entries.size(), 6u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Ordered& e = entries[i];
        const models::ModelSpec& spec = catalog->models[i];
        SCOPED_TRACE(spec.id);
        EXPECT_EQ(keys_of(e), kEntryKeys);
        EXPECT_EQ(e["id"], spec.id);
        EXPECT_EQ(e["toolId"], spec.tool_id);
        EXPECT_EQ(e["name"], spec.name);
        EXPECT_EQ(e["fileName"], spec.file_name);
        EXPECT_EQ(e["url"], spec.url);
        EXPECT_EQ(e["sizeBytes"], spec.size_bytes);
        EXPECT_EQ(e["required"], true);
        EXPECT_EQ(e["downloading"], false);
        const bool eraser = spec.id == "eraser-big-lama-fp16w";
        EXPECT_EQ(e["installed"], eraser);
        if (eraser) {
            // The size on disk ("weights" is 7 bytes), not the catalog's size. A file of the wrong
            // size is therefore still listed as installed.
            EXPECT_EQ(e["installedBytes"], 7);
            EXPECT_EQ(e["localPath"], (models_dir() / "lama-fp16w.onnx").string());
        } else {
            EXPECT_TRUE(e["installedBytes"].is_null());
            EXPECT_TRUE(e["localPath"].is_null());
        }
    }
    // A model outside a bundle has both bundle members written as null.
    EXPECT_TRUE(entries[5]["bundleId"].is_null());
    EXPECT_TRUE(entries[5]["bundleName"].is_null());
    // Bundle members are checked by position, so reordering the catalog changes which entry this
    // looks at.
    EXPECT_EQ(entries[2]["bundleId"], "cutout-sam2.1-vitmatte");
    EXPECT_EQ(entries[2]["bundleName"], "SAM 2.1 + ViTMatte");
}

// Both commands run before the folder check, so it covers asking for the path and the refused
// opening alike.
TEST_F(ModelCommandsEndToEnd, AnswersTheModelsFolderWithoutCreatingIt) {
    EXPECT_EQ(answer_value(invoke("models_dir")), models_dir().string());
    // Without a program launcher the headless runner cannot show a folder, and so makes none.
    EXPECT_EQ(answer_error(invoke("open_models_dir")), "command `open_models_dir` is not available yet");
    EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
}

// The other model's file is there to show that deletion touches the named model alone.
TEST_F(ModelCommandsEndToEnd, DeleteRemovesTheModelFileAndItsPartialDownload) {
    const auto model = models_dir() / "lama-fp16w.onnx";
    const auto partial = models_dir() / "lama-fp16w.onnx.part";
    write_file(model, "weights");
    write_file(partial, "wei");
    write_file(models_dir() / "birefnet-lite-fp16-opset19.onnx", "other model");

    // Deletion answers with the model's entry as it stands afterwards, so the caller can update
    // its list without asking again.
    const Ordered entry = answer_value(invoke("delete_model", R"({"modelId":"eraser-big-lama-fp16w"})"));
    EXPECT_EQ(keys_of(entry), kEntryKeys);
    EXPECT_EQ(entry["id"], "eraser-big-lama-fp16w");
    EXPECT_EQ(entry["installed"], false);
    EXPECT_TRUE(entry["installedBytes"].is_null());
    EXPECT_TRUE(entry["localPath"].is_null());
    EXPECT_EQ(entry["downloading"], false);
    EXPECT_FALSE(std::filesystem::exists(model));
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_EQ(slurp(models_dir() / "birefnet-lite-fp16-opset19.onnx"), "other model");

    // A partial download alone goes too; nothing left to delete is no failure.
    write_file(partial, "wei");
    EXPECT_EQ(answer_value(invoke("delete_model", R"({"modelId":"eraser-big-lama-fp16w"})"))["installed"], false);
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_EQ(answer_value(invoke("delete_model", R"({"modelId":"eraser-big-lama-fp16w"})"))["id"],
              "eraser-big-lama-fp16w");

    // The id is matched exactly: nothing is touched for an id in other letter case.
    write_file(model, "weights");
    EXPECT_EQ(answer_error(invoke("delete_model", R"({"modelId":"Eraser-big-lama-fp16w"})")),
              "Unknown model id: Eraser-big-lama-fp16w");
    EXPECT_TRUE(std::filesystem::exists(model));
    // Without an argument the error has to name the missing member; the rest of the wording is
    // left open.
    EXPECT_NE(answer_error(invoke("delete_model")).find("modelId"), std::string::npos);
}

// Cancelling is no error when there is nothing to cancel, and an id outside the catalog is
// answered the same way.
TEST_F(ModelCommandsEndToEnd, CancelAnswersFalseWhenNothingDownloads) {
    for (const char* id : {"eraser-big-lama-fp16w", "not-in-the-catalog"}) {
        const RunOutput run = invoke("cancel_model_download", std::string(R"({"modelId":")") + id + "\"}");
        // The raw output is compared, down to the single closing newline; empty stderr shows that
        // no progress event was sent.
        EXPECT_EQ(run.out, "{\"ok\":true,\"value\":false}\n") << id;
        EXPECT_EQ(run.err, "");
    }
}

// --- Downloads from the local HTTPS server ----------------------------------------------------------

using models::testing::pattern_bytes;
using models::testing::sha256_hex;

/// A test CA, the scripted server it certifies, and a one-model catalog that points at it.
class ModelDownloads : public ::testing::Test {
protected:
    static constexpr std::string_view kId = "test-model";

    ModelDownloads() : certs_(TestCertificates::make(certs_dir_.path())), server_(certs_) {
        // The tests with a harness download inside this process, so its own environment must be
        // free of proxies. `run_binary` clears them separately for the runner.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        // Size and checksum are computed from the content the server will send, so a complete
        // download passes verification. The text is kept in memory for the harness and also
        // written to a file for the runner.
        catalog_ = R"({"version": 1, "models": [{"id": "test-model", "toolId": "upscale", "name": "Test Model", )"
                   R"("fileName": "test-model.onnx", "url": ")" + server_.url("/models/test-model.onnx") +
                   R"(", "sizeBytes": )" + std::to_string(content_.size()) + R"(, "sha256": ")" + sha256_hex(content_) +
                   R"(", "required": true}]})";
        write_file(catalog_file(), catalog_);
    }

    std::filesystem::path catalog_file() const { return certs_dir_ / "catalog.json"; }
    std::filesystem::path models_dir() const { return data_ / "app.morvane.desktop" / "models"; }
    std::filesystem::path model_file() const { return models_dir() / "test-model.onnx"; }
    std::filesystem::path partial_file() const { return models_dir() / "test-model.onnx.part"; }

    // Three variables steer the runner: where data goes, which catalog it reads, and which
    // certificate authority it trusts for the test server.
    RunOutput invoke_download() const {
        const std::string environment = "XDG_DATA_HOME=" + quoted(data_.path().string()) +
                                        " MORVANE_TEST_MODEL_CATALOG=" + quoted(catalog_file().string()) +
                                        " MORVANE_TEST_CA_FILE=" + quoted(certs_.ca_file.string());
        return run_binary(MORVANE_INVOKE_TEST_SERVER_BIN, environment, "download_model", R"({"modelId":"test-model"})");
    }

    /// The application with this catalog and CA, over the same data directory.
    void use_test_server(testing::Harness& harness) const {
        // The look-ups are installed first and the test values set after them, so that nothing set
        // during installation can replace them.
        install_model_files(harness.state);
        harness.state.model_files.catalog_text = catalog_;
        harness.state.model_files.download_ca_file = certs_.ca_file;
    }

    // Polls the server's counter every 5 ms and gives up after 10 seconds with false. It counts
    // bytes the server has sent, which may run ahead of what the client has stored.
    bool wait_for_body_bytes(uint64_t bytes) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server_.body_bytes_sent() < bytes) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    TempDir data_;
    // The order of the members matters: the certificates are written into this folder and the
    // server is built from them, so the folder must exist first.
    TempDir certs_dir_;
    TestCertificates certs_;
    HttpsTestServer server_;
    // Long enough to arrive in several pieces. It is initialised before the constructor's body,
    // which needs its size and checksum for the catalog.
    const std::string content_ = pattern_bytes(300000);
    std::string catalog_;
};

// A run must begin with a "downloading" event at zero and end with "verifying" and then "done";
// what lies between may vary in number with the way the bytes arrive.
TEST_F(ModelDownloads, InstallsTheVerifiedFileAndReportsEveryPhaseThroughTheRunner) {
    server_.script({Reply::ok(content_)});
    const RunOutput run = invoke_download();

    const Ordered entry = answer_value(run);
    EXPECT_EQ(keys_of(entry), kEntryKeys);
    EXPECT_EQ(entry["id"], "test-model");
    EXPECT_EQ(entry["installed"], true);
    EXPECT_EQ(entry["installedBytes"], content_.size());
    EXPECT_EQ(entry["localPath"], model_file().string());
    EXPECT_EQ(entry["downloading"], false);
    EXPECT_EQ(slurp(model_file()), content_);
    EXPECT_FALSE(std::filesystem::exists(partial_file()));

    const auto payloads = progress_payloads(run.err);
    // Needed before the positions below are used: with fewer than three payloads, first and
    // next-to-last would not be different events.
    ASSERT_GE(payloads.size(), 3u) << run.err;
    EXPECT_EQ(payloads.front(),
              R"({"modelId":"test-model","downloadedBytes":0,"totalBytes":300000,"percent":0.0,"phase":"downloading","error":null})");
    EXPECT_EQ(payloads[payloads.size() - 2],
              R"({"modelId":"test-model","downloadedBytes":300000,"totalBytes":300000,"percent":100.0,"phase":"verifying","error":null})");
    EXPECT_EQ(payloads.back(),
              R"({"modelId":"test-model","downloadedBytes":300000,"totalBytes":300000,"percent":100.0,"phase":"done","error":null})");
    // Walks the events between the first and the last two: with five payloads it checks 1 and 2,
    // with three it checks none.
    for (size_t i = 1; i + 2 < payloads.size(); ++i) {
        const Ordered p = Ordered::parse(payloads[i]);
        EXPECT_EQ(p["phase"], "downloading");
        // While bytes are arriving the percentage stays at or below 99.9, so 100 is first seen
        // once the file is being verified.
        EXPECT_LE(p["percent"].get<double>(), 99.9);
    }
}

TEST_F(ModelDownloads, AServerRefusalIsTheAnswerAndTheLastEvent) {
    // A leftover from an earlier attempt. After the refusal it must be gone, and its 5 bytes must
    // not appear as progress in the error event.
    write_file(partial_file(), "stale");
    server_.script({Reply::status_only(404)});
    const RunOutput run = invoke_download();
    EXPECT_EQ(answer_error(run), "server returned HTTP 404");
    const auto payloads = progress_payloads(run.err);
    ASSERT_FALSE(payloads.empty()) << run.err;
    EXPECT_EQ(payloads.back(),
              R"({"modelId":"test-model","downloadedBytes":0,"totalBytes":300000,"percent":0.0,"phase":"error","error":"server returned HTTP 404"})");
    // The error leaves neither a model nor a partial file, so the next attempt starts from
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(model_file()));
    EXPECT_FALSE(std::filesystem::exists(partial_file()));
}

// Needs the in-process harness, because the other commands have to meet the download in the same
// application state.
TEST_F(ModelDownloads, CancelStopsTheRunningDownloadThatListAndDeleteSee) {
    testing::Harness harness(command_table(), testing::fixed_environment({{"XDG_DATA_HOME", data_.path().string()}}));
    use_test_server(harness);
    Reply slow = Reply::ok(content_);
    // The pause between pieces keeps the download running long enough for the calls below to find
    // it in progress.
    slow.piece_delay = 200ms;
    server_.script({slow});

    auto download = harness.start("download_model", {{"modelId", "test-model"}});
    // Waiting for body bytes makes sure the download is registered and under way; calling the
    // other commands right after the start would be a race.
    ASSERT_TRUE(wait_for_body_bytes(16384));
    // Registered: listed as downloading, not deletable, and a second download is refused.
    EXPECT_EQ(Ordered::parse(harness.call("list_models").text)[0]["downloading"], true);
    EXPECT_EQ(harness.call("delete_model", {{"modelId", "test-model"}}),
              CommandReply::failure("Cannot delete model while it is downloading"));
    EXPECT_EQ(harness.call("download_model", {{"modelId", "test-model"}}),
              CommandReply::failure("Model test-model is already downloading"));
    EXPECT_TRUE(std::filesystem::exists(partial_file()));

    // The answer to cancel is true because a running download was found. The download command
    // itself then ends with a failure, on its own future.
    EXPECT_EQ(harness.call("cancel_model_download", {{"modelId", "test-model"}}), CommandReply::success("true"));
    ASSERT_EQ(download.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(download.get().reply, CommandReply::failure("Download cancelled"));

    const auto payloads = harness.events.payloads(kProgressEvent);
    ASSERT_FALSE(payloads.empty());
    // Bytes had already arrived, yet the cancelled event reports 0 of 300000, in keeping with the
    // partial file being removed.
    EXPECT_EQ(payloads.back(),
              R"({"modelId":"test-model","downloadedBytes":0,"totalBytes":300000,"percent":0.0,"phase":"cancelled","error":null})");
    EXPECT_FALSE(std::filesystem::exists(partial_file()));
    EXPECT_FALSE(std::filesystem::exists(model_file()));
    // The registration ends with the download, so a second cancel finds nothing and the model is
    // no longer listed as downloading.
    EXPECT_EQ(harness.call("cancel_model_download", {{"modelId", "test-model"}}), CommandReply::success("false"));
    EXPECT_EQ(Ordered::parse(harness.call("list_models").text)[0]["downloading"], false);
}

// --- In process: what the hosts install, the folder launcher, the releases of a deletion ------------

std::filesystem::path stand_in(const std::string& name) { return std::filesystem::path(MORVANE_TEST_MODELS_DIR) / name; }

// Goes through the states of one model in turn: no file, an empty file, a file with content. The
// first two give the same message, with the display name in it.
TEST(ModelFilesLookUps, TheAiCommandsFindInstalledModelsByIdAndNameMissingOnesByDisplayName) {
    TempDir data;
    testing::Harness harness(command_table(), testing::fixed_environment({{"XDG_DATA_HOME", data.path().string()}}));
    install_model_files(harness.state);
    const ApplicationHandle app(harness.state);
    const auto models = data / "app.morvane.desktop" / "models";
    const auto& files = harness.state.model_files;

    EXPECT_EQ(files.resolve_models_dir(app).value(), models);
    EXPECT_EQ(files.installed_model_path(app, "remove-bg-birefnet-lite-fp16").error(),
              "AI model 'BiRefNet_lite' is not downloaded yet");
    write_file(models / "birefnet-lite-fp16-opset19.onnx", "");
    EXPECT_EQ(files.installed_model_path(app, "remove-bg-birefnet-lite-fp16").error(),
              "AI model 'BiRefNet_lite' is not downloaded yet");
    write_file(models / "birefnet-lite-fp16-opset19.onnx", "weights");
    EXPECT_EQ(files.installed_model_path(app, "remove-bg-birefnet-lite-fp16").value(),
              models / "birefnet-lite-fp16-opset19.onnx");
    // An id that is merely the beginning of a real one is unknown. There is no display name for
    // it, so the message carries the id.
    EXPECT_EQ(files.installed_model_path(app, "remove-bg").error(), "Unknown model id: remove-bg");

    // With no environment at all the data directory cannot be worked out, and the look-up passes
    // that on as an error instead of choosing some other folder.
    testing::Harness unresolved(command_table(), testing::fixed_environment({}));
    install_model_files(unresolved.state);
    EXPECT_EQ(unresolved.state.model_files.resolve_models_dir(ApplicationHandle(unresolved.state)).error(),
              "cannot resolve app data directory: unknown path");
}

// The launcher is replaced by a function that records its arguments, first failing and then
// succeeding, so no real program is started.
TEST(OpenModelsDir, CreatesTheFolderAndHandsItToTheLauncher) {
    TempDir data;
    testing::Harness harness(command_table(), testing::fixed_environment({{"XDG_DATA_HOME", data.path().string()}}));
    const auto models = data / "app.morvane.desktop" / "models";
    std::vector<std::vector<std::string>> started;
    harness.state.shell.spawn_detached = [&](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
        started.push_back(argv);
        return std::unexpected(std::string("No such file or directory (os error 2)"));
    };
    EXPECT_EQ(harness.call("open_models_dir"),
              CommandReply::failure("cannot open File Explorer: No such file or directory (os error 2)"));
    // The folder is created before the launcher is called, so it is there even after the launch
    // has failed.
    EXPECT_TRUE(std::filesystem::is_directory(models));
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", models.string()}}));

    harness.state.shell.spawn_detached = [&](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
        started.push_back(argv);
        return {};
    };
    // Removed again so that the second call has to create it by itself and does not profit from
    // the first.
    std::filesystem::remove_all(data / "app.morvane.desktop");
    // On success the answer is the folder's path as a JSON string.
    EXPECT_EQ(harness.call("open_models_dir"), CommandReply::success(json::to_json(models.string())));
    EXPECT_TRUE(std::filesystem::is_directory(models));
    // One entry from each of the two calls: a failed launch is not tried again.
    EXPECT_EQ(started.size(), 2u);
}

// Sessions are dropped for all three tools whichever model goes, so the test fills the three slots
// and deletes a model that none of them was loaded from.
TEST(DeleteModel, DropsTheToolSessionsWhicheverModelWasDeletedButNotWhileItDownloads) {
    TempDir data;
    testing::Harness harness(command_table(), testing::fixed_environment({{"XDG_DATA_HOME", data.path().string()}}));
    const auto model = data / "app.morvane.desktop" / "models" / "lama-fp16w.onnx";
    write_file(model, "weights");
    // Using a session loads it and leaves it cached in its slot. The callbacks' value 1 has no
    // meaning; they just have to return something. It is called again later, after the deletion
    // has emptied the slots.
    auto load_sessions = [&] {
        auto session = [](const upscale::CachedModelSession&) -> std::expected<int, std::string> { return 1; };
        ASSERT_TRUE(harness.state.upscale.with_session(stand_in("upscale_x4_nearest.onnx"), session));
        ASSERT_TRUE(harness.state.remove_bg.with_session(stand_in("segmentation_channel_sum.onnx"), session));
        ASSERT_TRUE(harness.state.eraser.model_slot().with_session(
            stand_in("segmentation_channel_sum.onnx"),
            [](const inference::CachedModelSession&) -> std::expected<int, std::string> { return 1; }));
    };
    load_sessions();

    {
        // Stands for a running download without any network. The registration lasts until the end
        // of this block, which is why the same deletion succeeds after it.
        auto registration = harness.state.models.begin_download("eraser-big-lama-fp16w");
        ASSERT_TRUE(registration);
        EXPECT_EQ(harness.call("delete_model", {{"modelId", "eraser-big-lama-fp16w"}}),
                  CommandReply::failure("Cannot delete model while it is downloading"));
        EXPECT_TRUE(std::filesystem::exists(model));
        // The refusal has to come before the sessions are released, or a rejected deletion would
        // still cost a reload.
        EXPECT_NE(harness.state.upscale.cached_session(), nullptr);
        EXPECT_NE(harness.state.remove_bg.cached_session(), nullptr);
        EXPECT_NE(harness.state.eraser.model_slot().cached(), nullptr);
    }

    // The eraser's model goes, and with it the upscaling, background-removal and inpainting sessions.
    const CommandReply deleted = harness.call("delete_model", {{"modelId", "eraser-big-lama-fp16w"}});
    ASSERT_TRUE(deleted.ok) << deleted.text;
    EXPECT_FALSE(std::filesystem::exists(model));
    EXPECT_EQ(harness.state.upscale.cached_session(), nullptr);
    EXPECT_EQ(harness.state.remove_bg.cached_session(), nullptr);
    EXPECT_EQ(harness.state.eraser.model_slot().cached(), nullptr);

    // An unknown id releases nothing.
    load_sessions();
    EXPECT_EQ(harness.call("delete_model", {{"modelId", "eraser"}}), CommandReply::failure("Unknown model id: eraser"));
    // The id is checked before anything is dropped, so the sessions just loaded are still in
    // place.
    EXPECT_NE(harness.state.upscale.cached_session(), nullptr);
}

// One thread holds the upscaling session while this one asks for a deletion. The deletion may
// finish only after the session is free, yet dispatching must return at once.
TEST(DeleteModel, WaitsForASessionInUseWithoutHoldingTheCaller) {
    TempDir data;
    testing::Harness harness(command_table(), testing::fixed_environment({{"XDG_DATA_HOME", data.path().string()}}));
    const auto model = data / "app.morvane.desktop" / "models" / "lama-fp16w.onnx";
    write_file(model, "weights");

    // An upscale image in progress: the session stays in use until the test lets it go, or (when
    // dispatching waits for it) until a time-out, so that fault fails the test instead of hanging it.
    std::promise<void> in_use;
    std::promise<void> finish;
    // Atomic because it is written on the user thread and read both here and on the thread that
    // answers.
    std::atomic<bool> using_session{false};
    std::thread user([&] {
        auto work = [&](const upscale::CachedModelSession&) -> std::expected<int, std::string> {
            using_session = true;
            in_use.set_value();
            // Runs with the session held. The limit of 10 seconds matters if dispatching blocks:
            // the flag below then turns false, and the check after the dispatch reports it.
            finish.get_future().wait_for(10s);
            // The job's last progress event, sent while it still holds the session.
            EXPECT_TRUE(harness.events.emit({"morvane://upscale-progress", "{}"}));
            using_session = false;
            return 1;
        };
        EXPECT_TRUE(harness.state.upscale.with_session(stand_in("upscale_x4_nearest.onnx"), work));
    });
    // The deletion must not be sent before the session is really in use, or there would be nothing
    // for it to wait for.
    in_use.get_future().wait();

    // A snapshot taken inside the reply callback. Reading these values later on this thread would
    // show the state after the answer, not at the moment of it.
    struct Seen {
        testing::Answer answer;
        bool use_over = false;
        size_t events = 0;
    };
    std::promise<Seen> answered;
    CommandMessage message;
    message.name = "delete_model";
    message.payload = {{"modelId", "eraser-big-lama-fp16w"}};
    // Called on another thread. It refers to locals of this test, so they have to live until the
    // answer has arrived.
    message.reply = [&](CommandReply reply) {
        answered.set_value({{std::move(reply), std::this_thread::get_id()}, !using_session, harness.events.events().size()});
    };
    ASSERT_TRUE(harness.dispatcher.dispatch_command(std::move(message)));
    EXPECT_TRUE(using_session) << "dispatching waited for the session in use";
    auto answer = answered.get_future();
    // No answer within 100 ms while the session is held: the deletion is waiting and has not gone
    // ahead.
    EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);

    finish.set_value();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const Seen seen = answer.get();
    // Joined before the next ASSERT, since that one returns from the test on failure and
    // destroying a thread that is still joinable ends the whole process.
    user.join();
    ASSERT_TRUE(seen.answer.reply.ok) << seen.answer.reply.text;
    const Ordered entry = Ordered::parse(seen.answer.reply.text);
    EXPECT_EQ(keys_of(entry), kEntryKeys);
    EXPECT_EQ(entry["id"], "eraser-big-lama-fp16w");
    EXPECT_EQ(entry["installed"], false);
    // The answer comes from a thread other than the one that dispatched, which is how the caller
    // stays free during the wait.
    EXPECT_NE(seen.answer.thread, std::this_thread::get_id());
    // The answer comes after the use has ended and after the event the job sent before that.
    EXPECT_TRUE(seen.use_over);
    // The one event is the job's last; the deletion adds none of its own, so a count of 0 would
    // mean the answer had overtaken it.
    EXPECT_EQ(seen.events, 1u);
    EXPECT_FALSE(std::filesystem::exists(model));
    EXPECT_EQ(harness.state.upscale.cached_session(), nullptr);
}

// The texts are compared character by character, so member order, nulls for absent values,
// escaping and number format are all fixed here.
TEST(ModelRecords, WriteEveryMemberInOrderWithAbsentOnesAsNull) {
    models::ModelEntry entry;
    entry.id = "m";
    entry.tool_id = "eraser";
    // The quotes in the name must come out with a backslash before them.
    entry.name = "M \"1\"";
    entry.file_name = "m.onnx";
    entry.url = "https://h/models/m.onnx";
    // The largest unsigned 64-bit value. Written by way of a double it would lose its last digits,
    // so this shows that sizes are printed as integers.
    entry.size_bytes = 18446744073709551615u;
    entry.required = true;
    EXPECT_EQ(json::to_json(entry),
              R"({"id":"m","toolId":"eraser","bundleId":null,"bundleName":null,"name":"M \"1\"","fileName":"m.onnx",)"
              R"("url":"https://h/models/m.onnx","sizeBytes":18446744073709551615,"sha256":null,"required":true,)"
              R"("license":null,"author":null,"installed":false,"installedBytes":null,"localPath":null,"downloading":false})");

    // 1000 of 16074287 bytes is about 0.0062 percent. The expected text has 16 significant digits,
    // so rounding to a fixed number of decimals would fail.
    models::ModelDownloadProgress progress{"m", 1000, 16074287, 1000.0 / 16074287.0 * 100.0, "error", "x"};
    EXPECT_EQ(json::to_json(progress),
              R"({"modelId":"m","downloadedBytes":1000,"totalBytes":16074287,"percent":0.006221115748399914,)"
              R"("phase":"error","error":"x"})");
}

}  // namespace
}  // namespace morvane::app
