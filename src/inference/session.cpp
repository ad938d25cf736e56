// Sessions: creation, name and type lookup and runs. Names and types are read once, at creation,
// so a run needs no allocation beyond its outputs.
#include "inference/session.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "inference/session_options.hpp"
#include "inference/tensor.hpp"

namespace morvane::inference {

namespace {

using NameGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtAllocator*, char**);
using CountGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t*);

// Serves inputs and outputs alike: `adopt` passes the matching pair of table functions. Position i
// in the result is the model's i-th input or output, and the list from read_types is indexed the
// same way. The first failing call ends the reading and drops the names gathered so far.
std::expected<std::vector<std::string>, std::string> read_names(const OrtSession& session, CountGetter count_of,
                                                                NameGetter name_of) {
    OrtAllocator* allocator = nullptr;
    // The default allocator belongs to the library and is not released here; it is kept because
    // each name must go back to the allocator it came from.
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
        // Owned before the copy, so the library's text is freed at the end of each pass even if
        // the copy throws. A null name becomes an empty string, which keeps later positions in
        // step.
        UniqueAllocatedString name(raw, AllocatorFree{allocator});
        names.emplace_back(name ? name.get() : "");
    }
    return names;
}

using TypeGetter = OrtStatus*(ORT_API_CALL*)(const OrtSession*, size_t, OrtTypeInfo**);

/// The element type of each input or output tensor; UNDEFINED for one that is not a tensor.
std::expected<std::vector<ONNXTensorElementDataType>, std::string> read_types(const OrtSession& session, size_t count,
                                                                             TypeGetter type_of) {
    const OrtApi& api = *ort_api();
    // Filled up front, so an entry whose cast below gives null keeps UNDEFINED in its own slot and
    // the positions still match the names.
    std::vector<ONNXTensorElementDataType> types(count, ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED);
    for (size_t i = 0; i < count; ++i) {
        OrtTypeInfo* raw = nullptr;
        if (auto got = check(type_of(&session, i, &raw)); !got) return std::unexpected(got.error());
        const UniqueTypeInfo info(raw);
        const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // owned by `info`; null when no tensor
        if (auto got = check(api.CastTypeInfoToTensorInfo(info.get(), &tensor)); !got) {
            return std::unexpected(got.error());
        }
        if (tensor != nullptr) {
            if (auto got = check(api.GetTensorElementType(tensor, &types[i])); !got) {
                return std::unexpected(got.error());
            }
        }
    }
    return types;
}

/// What is wrong with a model the tools cannot feed or read: a first problem in input then
/// output order, or nothing.
std::optional<std::string> non_float_interface(const Session& session) {
    // Stops at the first entry that is neither float32 nor float16. With types {FLOAT, UINT8} and
    // names {"a", "mask"}, the inputs give "input 'mask' is uint8, expected float32 or float16".
    const auto first_wrong = [](const char* kind, const std::vector<std::string>& names,
                                const std::vector<ONNXTensorElementDataType>& types) -> std::optional<std::string> {
        for (size_t i = 0; i < types.size(); ++i) {
            const ONNXTensorElementDataType type = types[i];
            if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) continue;
            const std::string named = std::string(kind) + " '" + (i < names.size() ? names[i] : "") + "' is ";
            // Tested before element_type_name is asked, because that function has no word for
            // UNDEFINED and would give only a number.
            if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED) return named + "not a tensor";
            return named + element_type_name(type) + ", expected float32 or float16";
        }
        return std::nullopt;
    };
    // The outputs are looked at only when all inputs have passed.
    if (auto wrong = first_wrong("input", session.input_names(), session.input_types())) return wrong;
    return first_wrong("output", session.output_names(), session.output_types());
}

/// The library's load failure without what the message around it already says: its own
/// "Load model from <path> failed:" (and the "Load model <path> failed. " some causes repeat),
/// and any further mention of the path by its file name.
std::string load_failure_cause(std::string text, const std::filesystem::path& model) {
    const std::string path = model.string();
    // The order matters: taking off the first prefix can bring the second to the front. For the
    // path /m/a.onnx, "Load model from /m/a.onnx failed:Load model /m/a.onnx failed. Bad file"
    // becomes "Bad file". Both are matched literally, so a text that spells the path differently
    // keeps its prefix.
    for (const std::string& lead : {"Load model from " + path + " failed:", "Load model " + path + " failed. "}) {
        if (text.starts_with(lead)) text.erase(0, lead.size());
    }
    const std::string name = model.filename().string();
    // An empty path would match at every position, and a path that is already a bare file name has
    // nothing to shorten.
    if (!path.empty() && path != name) {
        // The search resumes behind the inserted name, so replaced text is not scanned again:
        // "open /m/a.onnx: denied" becomes "open a.onnx: denied".
        for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size())) {
            text.replace(at, path.size(), name);
        }
    }
    return text;
}

// Common end of both creation calls. The raw handle gets its owner here, so the session is
// released if `adopt` then fails to read a name or type.
std::expected<Session, std::string> adopt_created(OrtSession* raw) {
    if (raw == nullptr) return std::unexpected("no session was created");
    return Session::adopt(UniqueSession(raw));
}

}  // namespace

// Names are read before types because their number tells read_types how many entries to ask for.
// That also gives the name and type lists equal lengths, on which lookups by position rely.
std::expected<Session, std::string> Session::adopt(UniqueSession session) {
    if (!session) return std::unexpected("no session was created");
    const OrtApi& api = *ort_api();
    auto inputs = read_names(*session, api.SessionGetInputCount, api.SessionGetInputName);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = read_names(*session, api.SessionGetOutputCount, api.SessionGetOutputName);
    if (!outputs) return std::unexpected(outputs.error());
    auto input_types = read_types(*session, inputs->size(), api.SessionGetInputTypeInfo);
    if (!input_types) return std::unexpected(input_types.error());
    auto output_types = read_types(*session, outputs->size(), api.SessionGetOutputTypeInfo);
    if (!output_types) return std::unexpected(output_types.error());
    // The session is moved only now, since all the reads above go through it. On an earlier return
    // the parameter still owns it and releases it.
    return Session(std::move(session), std::move(*inputs), std::move(*outputs), std::move(*input_types),
                   std::move(*output_types));
}

// For a float32 model the tensor refers to `values` itself, so that buffer must outlive it; for a
// float16 model the tensor holds a converted copy.
std::expected<UniqueValue, std::string> Session::first_input_tensor(std::span<float> values,
                                                                    std::span<const int64_t> shape) const {
    if (input_types_.empty()) return std::unexpected("the model has no inputs");
    return create_input_tensor(values, shape, input_types_.front());
}

// Lays the inputs and outputs out as the parallel arrays the C API takes. Names and input values
// are borrowed, so the caller must keep them alive until the call returns. The session's members
// are not changed.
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

    // A null entry asks the library to allocate that output itself; the handle it stores there
    // becomes ours to release.
    std::vector<OrtValue*> raw(outputs.size(), nullptr);
    auto ran = check(ort_api()->Run(session_.get(), nullptr, input_names.data(), input_values.data(),
                                    input_values.size(), output_names.data(), output_names.size(), raw.data()));
    // Whatever the library handed back is owned from here, even on failure.
    std::vector<NamedOutput> result;
    result.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) result.push_back({outputs[i], UniqueValue(raw[i])});
    // The run's own error goes first: after a failed run the outputs may be null as well, and the
    // check below would then hide the real cause.
    if (!ran) return std::unexpected(ran.error());
    for (const NamedOutput& output : result) {
        if (!output.value) return std::unexpected("the run gave no value for output " + output.name);
    }
    return result;
}

// The name comes from the model, so the caller needs only a value of the right type, such as one
// from first_input_tensor. `bound` lives on the stack, which is enough because `run` does not keep
// it.
std::expected<std::vector<NamedOutput>, std::string> Session::run_first_input(const OrtValue& input) const {
    if (input_names_.empty()) return std::unexpected("the model has no inputs");
    const TensorInput bound{input_names_.front().c_str(), &input};
    return run(std::span(&bound, 1), output_names_);
}

// The pointer still belongs to the NamedOutput, so it is valid only as long as that run's result.
// If a name occurs twice, the first one is returned.
const OrtValue* find_output(std::span<const NamedOutput> outputs, std::string_view name) {
    for (const NamedOutput& output : outputs) {
        if (output.name == name) return output.value.get();
    }
    return nullptr;
}

// Uses the API table without a null test: the caller's environment and options can exist only if
// the table does.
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
    // Refused here, so the library is not handed an empty buffer, whose data pointer may be null.
    if (model.empty()) return std::unexpected("the model is empty");
    OrtSession* raw = nullptr;
    if (auto made = check(ort_api()->CreateSessionFromArray(&env, model.data(), model.size(), &options, &raw)); !made) {
        return std::unexpected(made.error());
    }
    return adopt_created(raw);
}

// The steps run from cheap to costly: the path, the options, the load, then the interface check.
// Every failure goes through `failed`, which puts the path in front once, so the causes passed to
// it should not name the path again.
std::expected<Session, std::string> build_model_session(const OrtEnv& env, const std::filesystem::path& model,
                                                        const ModelSessionSettings& settings) {
    const auto failed = [&](const std::string& cause) {
        return std::unexpected("cannot load AI model " + model.string() + ": " + cause);
    };
    // Asked here rather than left to the library, whose texts for these name the path three times.
    std::error_code status_error;
    // The error_code overload reports a missing or unreachable path as a value instead of
    // throwing.
    const std::filesystem::file_status status = std::filesystem::status(model, status_error);
    if (status_error) return failed(status_error.message());
    if (std::filesystem::is_directory(status)) return failed(std::make_error_code(std::errc::is_a_directory).message());
    // This call also proves that the API table exists, which the setters below and the session
    // creation take for granted.
    auto options = create_shared_session_options();
    if (!options) return failed(options.error());
    if (!settings.memory_pattern) {
        if (auto off = disable_memory_pattern(**options); !off) return failed(off.error());
    }
    if (!settings.allow_spinning) {
        if (auto set = disable_thread_spinning(**options); !set) return failed(set.error());
    }
    if (settings.prefer_cpu_policy) {
        if (auto set = set_cpu_device_policy(**options); !set) return failed(set.error());
    }
    if (settings.register_cpu_provider) {
        // Without the explicit registration the library's default CPU provider still runs the model.
        (void)register_cpu_provider(**options, settings.cpu_memory_arena);
    }
    auto session = create_session_from_file(env, model, **options);
    // Only this cause is trimmed, because it is the one that comes from loading the file and may
    // repeat the path.
    if (!session) return failed(load_failure_cause(std::move(session.error()), model));
    // Possible only after loading, since the types come from the created session. On a refusal
    // that session is destroyed on return.
    if (settings.float_interface_only) {
        if (auto wrong = non_float_interface(*session)) return failed(*wrong);
    }
    return session;
}

}  // namespace morvane::inference
