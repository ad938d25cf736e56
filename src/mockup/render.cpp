// Float arithmetic here must round the same on every build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/render.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <variant>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/text_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"
#include "mockup/background.hpp"
#include "mockup/primitives.hpp"
#include "mockup/resize_blend.hpp"
#include "mockup/screen_compose.hpp"
#include "mockup/shells.hpp"

namespace morvane::mockup {

namespace {

/// The turn a slot is drawn with; a turn that is not a number is none.
float clamped_rotation(float degrees) {
    // std::clamp would hand NaN on, and it would then reach the sine and cosine.
    if (std::isnan(degrees)) return 0;
    return std::clamp(degrees, -45.0f, 45.0f);
}

/// The source screenshot's facts, noted once per decoded file.
struct SourceNote {
    // Length of the encoded file, not of the decoded pixels; it becomes the result's bytes_in.
    uint64_t bytes = 0;
    imaging::SourceFormat format = imaging::SourceFormat::Png;
    std::optional<std::vector<uint8_t>> profile;
};

/// A screenshot file read and decoded, with its length in bytes.
struct DecodedScreenshot {
    uint64_t bytes = 0;
    imaging::LoadedImage loaded;
};

// The encoded bytes are released on return and just their length is kept. A read or decode failure
// comes back as that step's own error text.
std::expected<DecodedScreenshot, std::string> decode_screenshot(const std::string& path) {
    auto bytes = imaging::read_source_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return DecodedScreenshot{bytes->size(), std::move(*loaded)};
}

/// Shadow first, then the device: at its integer position when it is not turned, else about the
/// box centre.
void draw_device(imaging::RgbaImage& canvas, const imaging::RgbaImage& device, const DeviceBox& box, float rotation) {
    // Without a turn the pixels are placed on whole positions with no resampling, which keeps them
    // sharp. The tolerance sends turns under 0.001 degrees the same way.
    if (std::abs(rotation) < 0.001f) {
        composite_over(canvas, device, box.x, box.y);
    } else {
        draw_image_rotated(canvas, device, float(box.x) + float(box.width) / 2, float(box.y) + float(box.height) / 2,
                           rotation);
    }
}

}  // namespace

std::vector<MockupRenderSlot> render_slots(const std::string& input, const MockupConfig& config,
                                           const std::optional<std::vector<MockupRenderSlot>>& slots) {
    if (slots && !slots->empty()) {
        std::vector<MockupRenderSlot> order = *slots;
        // Drawing follows this order, so a higher z_index ends up on top. The stable sort leaves
        // slots with equal values in request order, the later one above.
        std::stable_sort(order.begin(), order.end(),
                         [](const MockupRenderSlot& a, const MockupRenderSlot& b) { return a.z_index < b.z_index; });
        return order;
    }
    // With no slot list, or an empty one, the config itself describes a single slot, so the result
    // has at least one entry. A slot field added later has to be copied here and in slot_settings.
    MockupRenderSlot only;
    only.input = input;
    only.device = config.device;
    only.screen_fit = config.screen_fit;
    only.contain_fill_color = config.contain_fill_color;
    only.screen_pan_x = config.screen_pan_x;
    only.screen_pan_y = config.screen_pan_y;
    only.screen_window_scale = config.screen_window_scale;
    only.screen_avoid_notch = config.screen_avoid_notch;
    only.screen_window_radius = config.screen_window_radius;
    only.screen_window_shadow = config.screen_window_shadow;
    only.screen_bg_source = config.screen_bg_source;
    only.screen_background = config.screen_background;
    only.device_scale = config.device_scale;
    only.offset_x = config.offset_x;
    only.offset_y = config.offset_y;
    only.rotation_deg = config.rotation_deg;
    only.z_index = 0;
    return {std::move(only)};
}

// Joins the two levels of settings: the device, screen and placement fields come from the slot,
// while canvas preset, export scale, background and shadow come from the config. Slots therefore
// cannot disagree about the canvas they share.
MockupConfig slot_settings(const MockupRenderSlot& slot, const MockupConfig& config) {
    MockupConfig settings;
    settings.device = slot.device;
    settings.screen_fit = slot.screen_fit;
    settings.contain_fill_color = slot.contain_fill_color;
    settings.screen_pan_x = slot.screen_pan_x;
    settings.screen_pan_y = slot.screen_pan_y;
    settings.screen_window_scale = slot.screen_window_scale;
    settings.screen_avoid_notch = slot.screen_avoid_notch;
    settings.screen_window_radius = slot.screen_window_radius;
    settings.screen_window_shadow = slot.screen_window_shadow;
    settings.screen_bg_source = slot.screen_bg_source;
    settings.screen_background = slot.screen_background;
    settings.canvas_preset = config.canvas_preset;
    settings.export_scale = config.export_scale;
    settings.device_scale = slot.device_scale;
    settings.offset_x = slot.offset_x;
    settings.offset_y = slot.offset_y;
    settings.rotation_deg = slot.rotation_deg;
    settings.background = config.background;
    settings.shadow = config.shadow;
    return settings;
}

imaging::RgbaImage compose_raster_device(const FrameAssets& assets, const imaging::RgbaImage& screen) {
    const uint32_t Wf = assets.frame.width, Hf = assets.frame.height;
    // Starts fully transparent, so pixels outside both the mask and the frame stay empty.
    imaging::RgbaImage device{Wf, Hf, std::vector<uint8_t>(imaging::RgbaImage::byte_size(Wf, Hf))};
    const ScreenRect& rect = assets.screen;
    // The screen image has the rectangle's size; a smaller one (never made so) is not read past.
    const uint32_t rows = rect.y < Hf ? std::min({rect.height, Hf - rect.y, screen.height}) : 0;
    const uint32_t cols = rect.x < Wf ? std::min({rect.width, Wf - rect.x, screen.width}) : 0;
    // If either buffer has an unexpected size the screen is left out and the frame alone is drawn,
    // because the row loop indexes both without further checks.
    const bool planes_fit = assets.mask.size() == size_t(Wf) * Hf &&
                            screen.pixels.size() == imaging::RgbaImage::byte_size(screen.width, screen.height);
    const bool frame_fits = assets.frame.pixels.size() >= imaging::RgbaImage::byte_size(Wf, Hf);
    // Each row takes its screen pixels and then the frame over them while it is still in cache;
    // rows are independent and done in bands side by side.
    const size_t min_rows = std::max<size_t>(1, (size_t{1} << 17) / std::max<size_t>(Wf, 1));
    imaging::run_in_parts(Hf, imaging::compute_threads(), min_rows, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            uint8_t* line = device.pixels.data() + y * Wf * 4;
            if (planes_fit && y >= rect.y && y - rect.y < rows) {
                const size_t row = y - rect.y;
                const size_t frame_index = y * Wf + rect.x;
                const uint8_t* mask = assets.mask.data() + frame_index;
                const uint8_t* from = screen.pixels.data() + row * screen.width * 4;
                uint8_t* to = device.pixels.data() + frame_index * 4;
                for (uint32_t col = 0; col < cols; ++col) {
                    const uint32_t m = mask[col];
                    if (m == 0) continue;
                    const uint8_t* s = from + size_t(col) * 4;
                    uint8_t* d = to + size_t(col) * 4;
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    // Screen alpha times mask, with 127 added to round the division: m = 128 and
                    // s[3] = 200 give 100. The colour is copied as it is because the target pixel
                    // is still empty and alpha is not premultiplied.
                    d[3] = uint8_t((m * s[3] + 127) / 255);
                }
            }
            // Runs after the screen pixels of this row are written, so the frame lies over the
            // screen's edge.
            if (frame_fits) composite_row(line, assets.frame.pixels.data() + y * Wf * 4, Wf);
        }
    });
    return device;
}

namespace {

/// One device drawn onto the canvas.
struct SlotDrawing {
    // The members are references, so the canvas, settings and shadow must outlive the drawing.
    // Passing it by value copies no pixels.
    imaging::RgbaImage& canvas;
    const MockupConfig& settings;
    const MockupShadowConfig& shadow;
    // Expected to have gone through clamped_rotation already.
    float rotation = 0;
};

using SharedAssets = std::expected<std::shared_ptr<const FrameAssets>, std::string>;

/// The decoded frame, mask and silhouette of a raster slot's variant, turned when it asks.
SharedAssets raster_assets(MockupManager& manager, const RasterDeviceSelection& selection,
                           const PreparedRasterDevices& devices) {
    const auto prepared = devices.find({selection.device_id, selection.variant_id});
    if (prepared == devices.end())
        return std::unexpected("Device assets not resolved for " + selection.device_id + "/" + selection.variant_id);
    const PreparedRasterDevice& device = prepared->second;
    auto decoded = decode_frame_assets(manager.frame_cache, device.frame_path, device.mask_path,
                                       device.variant.frame.sha256, device.variant.mask.sha256, device.variant.screen,
                                       device.variant.safe_insets);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::shared_ptr<const FrameAssets> assets = std::move(*decoded);
    // A turned variant works on its own copy; the cached one stays as the catalog drew it.
    if (assets && selection.rotated) assets = std::make_shared<const FrameAssets>(rotate_frame_assets(*assets));
    if (!assets) return std::unexpected(std::string("Device frame assets are not loaded for raster mockup render"));
    return assets;
}

/// The shadow of a raster device, which needs its outline and box but not its screen: the device
/// is drawn at the frame picture's size.
void draw_raster_shadow(SlotDrawing draw, const FrameAssets& assets) {
    // draw_raster_device works out its box again from the composed picture. Both calls must see
    // the same size and settings, or the shadow parts from the device.
    const DeviceBox box = place_device(assets.width(), assets.height(), draw.settings);
    draw_silhouette_shadow(draw.canvas, assets.silhouette, assets.width(), assets.height(), box.placement(),
                           draw.rotation, draw.shadow);
}

/// The raster device over its shadow (drawn before).
std::expected<void, std::string> draw_raster_device(SlotDrawing draw, const FrameAssets& assets,
                                                    const imaging::RgbaImage& screenshot) {
    const ScreenRect& screen = assets.screen;
    // The window layout needs the hardware's top inset and reads its options from the settings;
    // the other fits take the fill colour and pan directly.
    auto content = draw.settings.screen_fit == ScreenFit::Window
                       ? compose_window_screen(screenshot, screen.width, screen.height, draw.settings,
                                               assets.safe_insets.top)
                       : fit_screen_content(screenshot, screen.width, screen.height, draw.settings.screen_fit,
                                            draw.settings.contain_fill_color, draw.settings.screen_pan_x,
                                            draw.settings.screen_pan_y);
    if (!content) return std::unexpected(std::move(content.error()));
    // Composed at the frame's own resolution and scaled afterwards, so screen, mask and frame line
    // up pixel for pixel and shrink or grow together.
    imaging::RgbaImage native = compose_raster_device(assets, *content);
    *content = {};
    const DeviceBox box = place_device(native.width, native.height, draw.settings);
    auto sized = resize_rgba(native, std::nullopt, box.width, box.height);
    if (!sized) return std::unexpected(std::move(sized.error()));
    // Released before drawing, so the full-size device picture is not held beside the resized one
    // any longer than needed.
    native = {};
    draw_device(draw.canvas, *sized, box, draw.rotation);
    return {};
}

// Unlike the raster path, shadow and device are drawn in one go, because the outline and box are
// known only after the device has been built from the screenshot.
std::expected<void, std::string> draw_procedural_slot(SlotDrawing draw, const ProceduralDeviceSelection& selection,
                                                      const imaging::RgbaImage& screenshot) {
    auto built = build_drawn_device(screenshot, draw.settings, selection);
    if (!built) return std::unexpected(std::move(built.error()));
    const DrawnDevice& device = *built;
    // A silhouette shadow follows the device's own outline; otherwise a rounded box with the
    // device's corner radius stands for it.
    if (device.shadow == DrawnShadowKind::Silhouette) {
        draw_silhouette_shadow(draw.canvas, device.silhouette, device.image.width, device.image.height,
                               device.box.placement(), draw.rotation, draw.shadow);
    } else {
        draw_box_shadow(draw.canvas, device.box.x, device.box.y, device.box.width, device.box.height,
                        device.corner_radius, draw.rotation, draw.shadow);
    }
    draw_device(draw.canvas, device.image, device.box, draw.rotation);
    return {};
}

}  // namespace

std::expected<MockupRenderResult, std::string> render_mockup(MockupManager& manager, const std::string& input,
                                                             const MockupConfig& config,
                                                             const std::optional<std::vector<MockupRenderSlot>>& slots,
                                                             const PreparedRasterDevices& devices) {
    const std::vector<MockupRenderSlot> order = render_slots(input, config, slots);
    const CanvasSize size = canvas_size(config.canvas_preset, config.export_scale);
    // The first screenshot's decode runs on one thread and takes about as long as the background
    // and the first raster device's shadow, which need no screenshot: those are painted on a
    // thread of their own meanwhile. The decode stays on the calling thread, whose allocator keeps
    // the picture as it did before. Failures are still reported in slot order, the background's
    // first: a failed render returns no canvas, so what was drawn early is never seen.
    const MockupRenderSlot* first = order.empty() ? nullptr : &order.front();
    // A blank input starts no decode and no thread; the slot loop then reports it, after a
    // background failure if there is one.
    const bool decode_first = first && !imaging::trim_white_space(first->input).empty();
    // Kept in a local because the painting thread reads it by reference. The future is declared
    // later and so destroyed earlier, and a std::async future waits for its thread, which keeps
    // these locals alive long enough even when the decode throws.
    const MockupConfig first_settings = first ? slot_settings(*first, config) : MockupConfig{};
    // Null for a procedural device, whose shadow cannot be drawn ahead; then just the background
    // is painted early.
    const auto* first_raster = decode_first ? std::get_if<RasterDeviceSelection>(&first->device) : nullptr;
    struct Backdrop {
        std::expected<imaging::RgbaImage, std::string> canvas;
        std::optional<SharedAssets> first_assets;
    };
    auto paint = [&]() -> Backdrop {
        Backdrop backdrop{render_background(size.width, size.height, config.background), std::nullopt};
        if (!backdrop.canvas || !first_raster) return backdrop;
        // A failure is stored rather than returned, so that the slot loop can report it after a
        // decode failure of the same slot.
        backdrop.first_assets = raster_assets(manager, *first_raster, devices);
        const SlotDrawing draw{*backdrop.canvas, first_settings, config.shadow, clamped_rotation(first->rotation_deg)};
        // The three stars go through the optional, the expected and the shared pointer to the
        // assets.
        if (*backdrop.first_assets) draw_raster_shadow(draw, ***backdrop.first_assets);
        return backdrop;
    };
    std::future<Backdrop> painting;
    try {
        painting = std::async(decode_first ? std::launch::async : std::launch::deferred, paint);
    } catch (const std::system_error&) {
        // When no thread can be started, the same work runs inside get() on the calling thread,
        // slower but with the same result.
        painting = std::async(std::launch::deferred, paint);
    }
    std::optional<std::expected<DecodedScreenshot, std::string>> first_decoded;
    // Has to stand between starting the painting and get(), otherwise the two would run one after
    // the other.
    if (decode_first) first_decoded = decode_screenshot(first->input);
    // Waits for the painting thread or runs the deferred work here. From this point the canvas is
    // touched by the slot loop alone.
    Backdrop backdrop = painting.get();
    auto& canvas = backdrop.canvas;
    if (!canvas) return std::unexpected(std::move(canvas.error()));

    // A file several slots name is read and decoded once.
    std::unordered_map<std::string, imaging::LoadedImage> screenshots;
    std::optional<SourceNote> source;
    for (const MockupRenderSlot& slot : order) {
        // Checked slot by slot, so an earlier slot's failure is reported before a later blank one.
        // One blank slot fails the whole render.
        if (imaging::trim_white_space(slot.input).empty())
            return std::unexpected(std::string("All device slots must have a screenshot before exporting"));
        const bool first_slot = &slot == first;
        const MockupConfig settings = slot_settings(slot, config);
        const SlotDrawing draw{*canvas, settings, config.shadow, clamped_rotation(slot.rotation_deg)};
        auto cached = screenshots.find(slot.input);
        if (cached == screenshots.end()) {
            // The early decode can be moved out because the map is still empty at the first slot,
            // so this branch is taken there. It holds a value, since the blank check above uses
            // the same test as decode_first.
            auto decoded = first_slot ? std::move(*first_decoded) : decode_screenshot(slot.input);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            imaging::LoadedImage& loaded = decoded->loaded;
            // The first decoded file supplies the facts unless a slot uses the main input, which
            // then replaces them: for slots a.png and b.png with input b.png, the result describes
            // b.png. The profile is copied here, before the next statement moves the image away.
            if (!source || slot.input == input) source = SourceNote{decoded->bytes, loaded.header.format, loaded.icc_profile};
            cached = screenshots.emplace(slot.input, std::move(loaded)).first;
        }
        const imaging::RgbaImage& screenshot = cached->second.image;
        std::expected<void, std::string> drawn;
        if (const auto* raster = std::get_if<RasterDeviceSelection>(&slot.device)) {
            // Assets handed over from the painting mean that the shadow is already on the canvas.
            // Drawing it again would darken it, so the block below runs just when nothing was
            // handed over.
            std::optional<SharedAssets> assets = first_slot ? std::move(backdrop.first_assets) : std::nullopt;
            if (!assets) {
                assets = raster_assets(manager, *raster, devices);
                // The shadow goes down before its own device but after the earlier slots, so it
                // falls on the devices beneath.
                if (*assets) draw_raster_shadow(draw, ***assets);
            }
            if (!*assets) return std::unexpected(std::move(assets->error()));
            drawn = draw_raster_device(draw, ***assets, screenshot);
        } else {
            drawn = draw_procedural_slot(draw, std::get<ProceduralDeviceSelection>(slot.device), screenshot);
        }
        if (!drawn) return std::unexpected(std::move(drawn.error()));
    }
    if (!source) return std::unexpected(std::string("no valid input screenshots provided"));
    MockupRenderResult result;
    // Moves the pixels out instead of copying them; the canvas is not used again.
    result.canvas = std::move(*canvas);
    result.bytes_in = source->bytes;
    result.source_format = source->format;
    result.colour_profile = std::move(source->profile);
    return result;
}

}  // namespace morvane::mockup
