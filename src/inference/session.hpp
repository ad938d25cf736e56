// An inference session with its input and output names and element types, the two ways to create
// one (a model file, or model bytes in memory) and the shared builder the file-based tools use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <onnxruntime_c_api.h>

#include "inference/ort_api.hpp"

namespace morvane::inference {

struct TensorInput {
    const char* name;      ///< a model input's name
    const OrtValue* value;
};

struct NamedOutput {
    std::string name;
    UniqueValue value;
};

/// Runs are safe from several threads at once (the library allows it); the tools still serialise
/// them on their own session locks.
class Session {
public:
    /// Takes a created session and reads its input and output names and element types.
    static std::expected<Session, std::string> adopt(UniqueSession session);

    OrtSession* get() const { return session_.get(); }
    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::vector<std::string>& output_names() const { return output_names_; }
    /// Per input and output, the element type of its tensor (UNDEFINED for one that is no tensor).
    const std::vector<ONNXTensorElementDataType>& input_types() const { return input_types_; }
    const std::vector<ONNXTensorElementDataType>& output_types() const { return output_types_; }

    /// The tensor for the model's first input from float32 values, in that input's own element
    /// type (create_input_tensor): what run_first_input is given, whatever precision the model
    /// was exported in.
    std::expected<UniqueValue, std::string> first_input_tensor(std::span<float> values,
                                                               std::span<const int64_t> shape) const;

    /// Runs with the given inputs and returns the requested outputs in the order asked.
    std::expected<std::vector<NamedOutput>, std::string> run(std::span<const TensorInput> inputs,
                                                             std::span<const std::string> outputs) const;
    /// Binds `input` to the model's first input (by position) and returns every output in model order.
    std::expected<std::vector<NamedOutput>, std::string> run_first_input(const OrtValue& input) const;

private:
    Session(UniqueSession session, std::vector<std::string> inputs, std::vector<std::string> outputs,
            std::vector<ONNXTensorElementDataType> input_types, std::vector<ONNXTensorElementDataType> output_types)
        : session_(std::move(session)),
          input_names_(std::move(inputs)),
          output_names_(std::move(outputs)),
          input_types_(std::move(input_types)),
          output_types_(std::move(output_types)) {}

    UniqueSession session_;
    std::vector<std::string> input_names_;
    std::vector<std::string> output_names_;
    std::vector<ONNXTensorElementDataType> input_types_;
    std::vector<ONNXTensorElementDataType> output_types_;
};

/// The output of that name among a run's outputs, or null.
const OrtValue* find_output(std::span<const NamedOutput> outputs, std::string_view name);

/// Errors of both are the library's text (what a model that is missing, corrupt or unsupported gives).
std::expected<Session, std::string> create_session_from_file(const OrtEnv& env, const std::filesystem::path& model,
                                                             const OrtSessionOptions& options);
std::expected<Session, std::string> create_session_from_bytes(const OrtEnv& env, std::span<const uint8_t> model,
                                                              const OrtSessionOptions& options);

/// What a builder adds to the shared settings (optimisation level, thread count).
struct ModelSessionSettings {
    bool memory_pattern = true;          ///< false turns the memory-pattern optimisation off
    bool register_cpu_provider = false;  ///< register the CPU provider explicitly...
    bool cpu_memory_arena = true;        ///< ...with or without its memory arena
    bool prefer_cpu_policy = false;      ///< let the library pick providers by policy, preferring the CPU
    bool float_interface_only = true;    ///< refuse a model with any input or output not a float tensor
    /// false: the library's worker threads sleep between runs instead of spinning, so the tool's own
    /// passes between short runs get the processors
    bool allow_spinning = true;
};

/// The shared builder: options (level, threads, then the extras), then the model file. A failed
/// provider registration is not an error (the library's default CPU provider runs the model).
/// Any other failure is one line, "cannot load AI model " + path + ": " + what is wrong, with the
/// path only there: "No such file or directory" and "Is a directory" for a file that is not there,
/// "input 'x' is uint8, expected float32 or float16" (likewise "output", or "is not a tensor") for
/// a model whose inputs and outputs are not all float tensors (unless the settings allow them), else the library's readable text
/// without its own "Load model from <path> failed:".
std::expected<Session, std::string> build_model_session(const OrtEnv& env, const std::filesystem::path& model,
                                                        const ModelSessionSettings& settings = {});

}  // namespace morvane::inference
