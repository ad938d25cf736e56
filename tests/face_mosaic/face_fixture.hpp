// Shared by the face-detection tests: model bytes (the stand-in of tests/models and the real YuNet
// beside the checkout), a pass runner that records its calls and answers scripted candidates, a
// clock moved by hand, and small pictures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/records.hpp"
#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"
#include "support/fixtures.hpp"

namespace morvane::testing {

/// The picture with its alpha channel dropped, same size.
inline imaging::RgbImage drop_alpha(const imaging::RgbaImage& image) {
    imaging::RgbImage out{image.width, image.height, std::vector<uint8_t>(size_t(image.pixels.size() / 4 * 3))};
    for (size_t i = 0; i < image.pixels.size() / 4; ++i) {
        for (size_t c = 0; c < 3; ++c) out.pixels[3 * i + c] = image.pixels[4 * i + c];
    }
    return out;
}

inline std::filesystem::path model_path(const std::string& name) {
    return std::filesystem::path(MORVANE_TEST_MODELS_DIR) / name;
}

/// A model file's bytes, kept for the whole test program (a manager borrows them).
inline const Bytes& model_bytes(const std::filesystem::path& file) {
    static std::mutex guard;
    static std::list<std::pair<std::filesystem::path, Bytes>> loaded;  // stable references
    std::lock_guard lock(guard);
    for (const auto& [path, bytes] : loaded) {
        if (path == file) return bytes;
    }
    loaded.emplace_back(file, read_file(file));
    return loaded.back().second;
}

/// Model bytes from a file, as the manager's model source.
inline face_mosaic::YunetModelSource model_file_source(const std::filesystem::path& file) {
    const Bytes& bytes = model_bytes(file);
    return [&bytes] { return std::expected<std::span<const uint8_t>, std::string>(std::span(bytes)); };
}

/// The stand-in detector: cls = obj = sigmoid(12 x cell mean / 255 - 6), every box its own cell,
/// fixed landmarks (tests/models/README.md).
inline face_mosaic::YunetModelSource bright_cells_model() {
    return model_file_source(model_path("yunet_bright_cells.onnx"));
}

inline std::filesystem::path real_yunet_model() { return std::filesystem::path(MORVANE_YUNET_MODEL); }

/// One call of a pass runner: the size of the picture it was given and its offset.
struct PassCall {
    uint32_t width = 0;
    uint32_t height = 0;
    double offset_x = 0.0;
    double offset_y = 0.0;
    bool operator==(const PassCall&) const = default;
};

/// A pass runner that records every call and answers `answer(call, picture)` (no candidates by
/// default).
class RecordingPasses {
public:
    using Answer = std::function<std::expected<std::vector<face_mosaic::FaceCandidate>, std::string>(
        const PassCall&, const imaging::RgbImage&)>;

    explicit RecordingPasses(Answer answer = {}) : answer_(std::move(answer)) {}

    face_mosaic::YunetPassRunner runner() {
        return [this](const face_mosaic::PassPicture& picture, double ox, double oy)
                   -> std::expected<std::vector<face_mosaic::FaceCandidate>, std::string> {
            const PassCall call{picture.width, picture.height, ox, oy};
            const imaging::RgbImage image = picture.copy();
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(call);
                if (!first_image_) first_image_ = image;
            }
            if (answer_) return answer_(call, image);
            return std::vector<face_mosaic::FaceCandidate>{};
        };
    }
    std::vector<PassCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    /// The picture the first pass was given.
    std::optional<imaging::RgbImage> first_image() const {
        std::lock_guard lock(mutex_);
        return first_image_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<PassCall> calls_;
    std::optional<imaging::RgbImage> first_image_;
};

/// A monotonic clock that moves only when told.
class ManualClock {
public:
    face_mosaic::MonotonicClock as_clock() {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load())); };
    }
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

private:
    std::atomic<int64_t> now_{int64_t(1'000'000'000'000)};
};

/// A candidate box with the network's five landmarks placed inside it, eyes level.
inline face_mosaic::FaceCandidate candidate(double x, double y, double width, double height, double score) {
    face_mosaic::FaceCandidate c;
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.score = score;
    for (const auto& [fx, fy] : {std::pair{0.3, 0.4}, {0.7, 0.4}, {0.5, 0.55}, {0.35, 0.75}, {0.65, 0.75}}) {
        c.landmarks.push_back({x + fx * width, y + fy * height});
    }
    return c;
}

/// A width x height picture of one colour.
inline imaging::RgbaImage solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    imaging::RgbaImage image{width, height, std::vector<uint8_t>(size_t(imaging::RgbaImage::byte_size(width, height)))};
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
        image.pixels[i + 3] = a;
    }
    return image;
}

/// Paints a rectangle of `image` one colour (opaque).
inline void fill_rect(imaging::RgbaImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t v) {
    for (uint32_t row = y; row < y + height && row < image.height; ++row) {
        for (uint32_t col = x; col < x + width && col < image.width; ++col) {
            uint8_t* p = &image.pixels[(size_t(row) * image.width + col) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
}

/// The RGB bytes of an opaque picture.
inline imaging::RgbImage rgb_of(const imaging::RgbaImage& image) {
    imaging::RgbImage out{image.width, image.height, {}};
    out.pixels.reserve(size_t(imaging::RgbImage::byte_size(image.width, image.height)));
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        out.pixels.insert(out.pixels.end(), &image.pixels[i], &image.pixels[i + 3]);
    }
    return out;
}

}  // namespace morvane::testing
