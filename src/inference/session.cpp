// Sessions: creation, name lookup and runs. Names are copied out of the library's allocator once,
// at creation, so a run needs no allocation beyond its outputs.
#include "inference/session.hpp"

#include <utility>

#include "inference/session_options.hpp"

namespace morvane::inference {

namespace {

using NameGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CountGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t*);

std::expected<std::vector<std::string>, std::string> read_names(const OrtSession& session, CountGetter count_of,
                                                                NameGetter name_of) {
    OrtAllocator* allocator = nullptr;
    if (auto got = check(ort_api()->GetAllocatorWithDefaultOptions(&allocator)); !got) {
        return std::unexpected(got.error());
    }
    size_t count = 0;
    if (auto got = check(count_of(&session, &count)); !got) return std::unexpected(got.error());
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char* raw = nullptr;
        if (auto got = check(name_of(&session, i, allocator, &raw)); !got) return std::unexpected(got.error());
        UniqueAllocatedString name(raw, AllocatorFree{allocator});
        names.emplace_back(name ? name.get() : "");
    }
    return names;
}

std::expected<Session, std::string> adopt_created(OrtSession* raw) {
    if (raw == nullptr) return std::unexpected("no session was created");
    return Session::adopt(UniqueSession(raw));
}

}  // namespace

std::expected<Session, std::string> Session::adopt(UniqueSession session) {
    if (!session) return std::unexpected("no session was created");
    const OrtApi& api = *ort_api();
    auto inputs = read_names(*session, api.SessionGetInputCount, api.SessionGetInputName);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = read_names(*session, api.SessionGetOutputCount, api.SessionGetOutputName);
    if (!outputs) return std::unexpected(outputs.error());
    return Session(std::move(session), std::move(*inputs), std::move(*outputs));
}

std::expected<std::vector<NamedOutput>, std::string> Session::run(std::span<const TensorInput> inputs,
                                                                  std::span<const std::string> outputs) const {
    std::vector<const char*> input_names;
    std::vector<const OrtValue*> input_values;
    input_names.reserve(inputs.size());
    input_values.reserve(inputs.size());
    for (const TensorInput& input : inputs) {
        if (input.name == nullptr || input.value == nullptr) return std::unexpected("an input has no name or value");
        input_names.push_back(input.name);
        input_values.push_back(input.value);
    }
    std::vector<const char*> output_names;
    output_names.reserve(outputs.size());
    for (const std::string& name : outputs) output_names.push_back(name.c_str());

    std::vector<OrtValue*> raw(outputs.size(), nullptr);
    auto ran = check(ort_api()->Run(session_.get(), nullptr, input_names.data(), input_values.data(),
                                    input_values.size(), output_names.data(), output_names.size(), raw.data()));
    // Whatever the library handed back is owned from here, even on failure.
    std::vector<NamedOutput> result;
    result.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) result.push_back({outputs[i], UniqueValue(raw[i])});
    if (!ran) return std::unexpected(ran.error());
    for (const NamedOutput& output : result) {
        if (!output.value) return std::unexpected("the run gave no value for output " + output.name);
    }
    return result;
}

std::expected<std::vector<NamedOutput>, std::string> Session::run_first_input(const OrtValue& input) const {
    if (input_names_.empty()) return std::unexpected("the model has no inputs");
    const TensorInput bound{input_names_.front().c_str(), &input};
    return run(std::span(&bound, 1), output_names_);
}

const OrtValue* find_output(std::span<const NamedOutput> outputs, std::string_view name) {
    for (const NamedOutput& output : outputs) {
        if (output.name == name) return output.value.get();
    }
    return nullptr;
}

std::expected<Session, std::string> create_session_from_file(const OrtEnv& env, const std::filesystem::path& model,
                                                             const OrtSessionOptions& options) {
    OrtSession* raw = nullptr;
    // path::c_str() is the library's path character type on every platform (char here, wchar_t on Windows).
    if (auto made = check(ort_api()->CreateSession(&env, model.c_str(), &options, &raw)); !made) {
        return std::unexpected(made.error());
    }
    return adopt_created(raw);
}

std::expected<Session, std::string> create_session_from_bytes(const OrtEnv& env, std::span<const uint8_t> model,
                                                              const OrtSessionOptions& options) {
    if (model.empty()) return std::unexpected("the model is empty");
    OrtSession* raw = nullptr;
    if (auto made = check(ort_api()->CreateSessionFromArray(&env, model.data(), model.size(), &options, &raw)); !made) {
        return std::unexpected(made.error());
    }
    return adopt_created(raw);
}

std::expected<Session, std::string> build_model_session(const OrtEnv& env, const std::filesystem::path& model,
                                                        const ModelSessionSettings& settings) {
    const auto failed = [&](const std::string& cause) {
        return std::unexpected("cannot load AI model " + model.string() + ": " + cause);
    };
    auto options = create_shared_session_options();
    if (!options) return failed(options.error());
    if (!settings.memory_pattern) {
        if (auto off = disable_memory_pattern(**options); !off) return failed(off.error());
    }
    if (settings.register_cpu_provider) {
        // Without the explicit registration the library's default CPU provider still runs the model.
        (void)register_cpu_provider(**options, settings.cpu_memory_arena);
    }
    auto session = create_session_from_file(env, model, **options);
    if (!session) return failed(session.error());
    return session;
}

}  // namespace morvane::inference
