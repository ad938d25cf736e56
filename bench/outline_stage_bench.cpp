// The Subject Outline stage's redraw after a style slider step, in the real window (needs a display:
// run it under xvfb-run), with the GPU renderer and with the forced 2D fallback. The transparent logo
// is prepared from its own alpha, the window sized and the stage zoomed until its drawing buffer is
// 1280 pixels on a side, and the "Outline width" slider stepped by the keyboard. A step's redraw
// runs from the key event to the new frame drawn (the interface's update, the drawing and, on
// WebGL2, the GPU finished); "update" is its share before the GPU's wait, "shown" runs on to the
// first task after it, by which the web view has composited the window, and "draw" is the
// renderer's own drawing time (on the fallback, that of its busiest worker). Also counts the back-end calls the steps caused (goal: none). Then
// moves "Contour smoothness" one step away and back, and times the return to the value prepared
// before (goal: within 250 ms, the 160 ms delay before preparing included; the back end answers
// from its cache).
//   xvfb-run -a -s "-screen 0 1920x1600x24" build/bench/bench_outline_stage <logo_cutout.png> [steps]
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_app.hpp"
#include "platform/ipc.hpp"
#include "platform/shell_window.hpp"
#include "platform/startup.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

morvane::platform::ShellWindow* g_window = nullptr;
// The page cannot see its own calls (the host's bridge object is frozen): count them here.
std::atomic<long> g_calls{0};
std::atomic<long> g_prepares{0};
std::mutex g_prepare_mutex;
std::vector<double> g_prepare_ms;  // each outline_prepare's answer time, in call order

class CountingHandler final : public morvane::platform::CommandHandler {
public:
    explicit CountingHandler(std::unique_ptr<morvane::platform::CommandHandler> inner) : inner_(std::move(inner)) {}
    void handle(std::string_view name, nlohmann::json args, const morvane::platform::Caller& caller,
                morvane::platform::ReplySink reply) override {
        ++g_calls;
        if (name != "outline_prepare") return inner_->handle(name, std::move(args), caller, std::move(reply));
        ++g_prepares;
        // Times the back end's answer (a cached one costs two file checks).
        const auto start = Clock::now();
        size_t index;
        {
            std::lock_guard lock(g_prepare_mutex);
            index = g_prepare_ms.size();
            g_prepare_ms.push_back(-1);
        }
        morvane::platform::ReplySink timed(reply.command(), [reply, start, index](morvane::platform::CommandResult result) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            {
                std::lock_guard lock(g_prepare_mutex);
                g_prepare_ms[index] = ms;
            }
            if (result.ok) reply.resolve(std::move(result.text));
            else reply.reject(std::move(result.text));
        });
        inner_->handle(name, std::move(args), caller, std::move(timed));
    }

private:
    std::unique_ptr<morvane::platform::CommandHandler> inner_;
};

/// Runs `body` (an async function body) in the page and waits for its JSON value.
std::optional<std::string> page(const std::string& body, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::optional<std::pair<bool, std::string>> result;
    g_window->run_script(body, [&](bool ok, std::string json) { result.emplace(ok, std::move(json)); });
    const auto end = Clock::now() + timeout;
    while (!result && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    if (!result || !result->first) {
        std::fprintf(stderr, "page script failed: %s\n", result ? result->second.c_str() : "timed out");
        return std::nullopt;
    }
    return result->second;
}

const std::string kHelpers = R"JS(
const visible = (el) => !!el && el.getClientRects().length > 0;
const named = (b, text) => b.getAttribute('aria-label') === text || b.textContent.trim() === text;
const button = (text) => [...document.querySelectorAll('button')].find((b) => visible(b) && named(b, text));
const stage = () => document.querySelector('[data-testid="outline-stage-canvas"]');
const slider = (text) => {
  const label = [...document.querySelectorAll('label, span, p, div')].find((el) => el.childElementCount === 0 && el.textContent.trim() === text);
  let box = label;
  while (box && !box.querySelector('[role="slider"]')) box = box.parentElement;
  const thumb = box?.querySelector('[role="slider"]');
  if (!thumb) throw new Error('no ' + text + ' slider');
  return thumb;
};
const press = (thumb, key) => {
  thumb.focus();
  thumb.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
};
)JS";

/// Lets the main loop run for a while (the page works through it).
void spin_for(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

/// Runs `begin` (or nothing, for the load already started) and waits until WebKit finishes a load.
bool load_and_wait(const std::function<void()>& begin) {
    bool finished = false;
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
    };
    const gulong id = g_signal_connect(g_window->web_view(), "load-changed", G_CALLBACK(on_load), &finished);
    begin();
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!finished && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_signal_handler_disconnect(g_window->web_view(), id);
    return finished;
}

/// Polls a JavaScript condition in the page (the helpers above in scope).
bool wait_for(const std::string& condition, int seconds = 60) {
    auto result = page(kHelpers + "for (let i = 0; i < " + std::to_string(seconds * 10) + "; i++) { if (" + condition +
                       ") return true; await new Promise((r) => setTimeout(r, 100)); } return false;",
                       std::chrono::seconds(seconds + 5));
    return result && *result == "true";
}


bool size_buffer(int target);

/// Opens the screen, drops the logo, prepares it from its own alpha and sizes the drawing buffer to
/// 1280 pixels wide. False (with a message) when a step does not happen.
bool open_stage(const fs::path& logo) {
    if (!wait_for("!!document.querySelector('#tool-rail')")) return std::fprintf(stderr, "no interface\n"), false;
    if (!page(kHelpers + "button('Home')?.click(); return true;")) return false;
    if (!wait_for("!!document.querySelector('[data-slot=\"tool-card\"][data-tool=\"outline\"]')"))
        return std::fprintf(stderr, "no outline card\n"), false;
    page(kHelpers + "[...document.querySelector('[data-slot=\"tool-card\"][data-tool=\"outline\"]').querySelectorAll('button')]"
                    ".find((b) => named(b, 'Subject Outline') || b.textContent.includes('Subject Outline'))?.click(); return true;");
    if (!wait_for("visible(document.querySelector('section[data-slot=\"workspace\"][data-tool=\"outline\"]:not([hidden])'))"))
        return std::fprintf(stderr, "the outline screen did not open\n"), false;
    spin_for(std::chrono::milliseconds(800));
    g_window->simulate_file_drag({logo.string()}, true);
    // The logo has its own transparency: cut it out by its alpha, no model needed.
    if (!wait_for("button('Use source alpha') || (stage() && Number(stage().dataset.frame) > 0)"))
        return std::fprintf(stderr, "the image did not arrive: %s\n",
                            page("const w = document.querySelector('section[data-slot=\"workspace\"]:not([hidden])');"
                                 "return (w ? w.dataset.tool + ': ' + w.innerText : document.body.innerText).slice(0, 600);")
                                .value_or("?")
                                .c_str()),
               false;
    page(kHelpers + "button('Use source alpha')?.click(); return true;");
    // The model offer is not needed for an image cut out by its alpha.
    spin_for(std::chrono::milliseconds(500));
    page(kHelpers + "button('Later')?.click(); return true;");
    if (!wait_for("stage() && Number(stage().dataset.frame) > 0"))
        return std::fprintf(stderr, "the stage did not draw\n"), false;
    return size_buffer(1280);
}

/// The stage's drawing buffer width.
int buffer_width() {
    auto width = page(kHelpers + "return stage().querySelector('[data-testid=\"outline-canvas\"]').width;");
    return width ? std::atoi(width->c_str()) : 0;
}

/// Brings the drawing buffer to `target` pixels wide: the window is resized until the fitted stage is
/// target / 1.25^k wide, then zoomed in k steps (the stage's zoom steps by 1.25).
bool size_buffer(int target) {
    const int fitted = buffer_width();
    if (fitted <= 0) return std::fprintf(stderr, "no drawing buffer\n"), false;
    const int steps = std::max(0, static_cast<int>(std::lround(std::log(double(target) / fitted) / std::log(1.25))));
    const double wanted = target / std::pow(1.25, steps);
    GtkWindow* window = g_window->gtk_window();
    for (int attempt = 0, width = fitted; attempt < 8 && std::abs(width - wanted) >= 0.5; ++attempt) {
        // The stage fits the sticker to its room, which grows one for one with the window.
        const int delta = static_cast<int>(std::lround(wanted - width));
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        gtk_window_resize(window, w + delta, h + delta);
        spin_for(std::chrono::milliseconds(600));
        width = buffer_width();
    }
    for (int i = 0; i < steps; ++i)
        page("window.dispatchEvent(new KeyboardEvent('keydown', {key: '=', ctrlKey: true, bubbles: true}));"
             "document.dispatchEvent(new KeyboardEvent('keydown', {key: '=', ctrlKey: true, bubbles: true}));"
             "await new Promise((r) => setTimeout(r, 300)); return true;");
    const int width = buffer_width();
    std::fprintf(stderr, "drawing buffer %d wide (fitted %d, %d zoom steps)\n", width, fitted, steps);
    return true;
}

/// Steps the "Outline width" slider `steps` times; prints the medians.
bool measure(int steps) {
    const std::string script = kHelpers + R"JS(
const thumb = slider('Outline width');
const s = stage();
try {
  const test = document.createElement('canvas').getContext('2d');
  test.drawImage(s.querySelector('[data-testid="outline-canvas"]'), 0, 0);
  test.getImageData(0, 0, 1, 1);
} catch (error) {
  throw new Error('the stage cannot be read back (' + s.dataset.renderer + ', frame ' + s.dataset.frame + '): ' + error);
}
const picture = s.querySelector('[data-testid="outline-canvas"]');
const gl = s.dataset.renderer === 'webgl2' ? picture.getContext('webgl2') : null;
const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
const redraw = [], shown = [], draw = [], updates = [];
for (let i = 0; i < STEPS; i++) {
  const before = Number(s.dataset.frame);
  // The frame is drawn when the stage counts it (the fallback's rows are on the canvas by then);
  // the GPU's share is waited for at once, so the time covers the whole drawing.
  let drawn = -1;
  const watch = new MutationObserver(() => {
    if (drawn >= 0 || Number(s.dataset.frame) === before) return;
    const updated = performance.now();
    gl?.finish();
    drawn = performance.now();
    updates.push(updated - t0);
  });
  watch.observe(s, { attributes: true, attributeFilter: ['data-frame'] });
  const t0 = performance.now();
  press(thumb, i % 2 ? 'ArrowLeft' : 'ArrowRight');
  while (Number(s.dataset.frame) === before && performance.now() - t0 < 3000) await new Promise((r) => setTimeout(r, 0));
  // The first task after the frame: the web view has composited the window by then.
  probe.drawImage(picture, 0, 0, 1, 1, 0, 0, 1, 1);
  probe.getImageData(0, 0, 1, 1);
  shown.push(performance.now() - t0);
  watch.disconnect();
  redraw.push(drawn - t0);
  draw.push(Number(s.dataset.frameMs));
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30)));
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
return { renderer: s.dataset.renderer, width: picture.width, height: picture.height, redraw: median(redraw), update: median(updates), shown: median(shown), draw: median(draw) };
)JS";
    std::string body = script;
    body.replace(body.find("STEPS"), 5, std::to_string(steps));
    const long calls = g_calls;
    auto result = page(body, std::chrono::seconds(120));
    if (!result) return false;
    std::printf("%s, back-end calls %ld\n", result->c_str(), g_calls - calls);
    return true;
}

/// Moves "Contour smoothness" one step away and back `rounds` times; each return to the value
/// prepared before is timed from the key event to the first frame drawn from the previews its
/// `outline_prepare` reply names (the 160 ms delay, the cached reply, the frame with the GPU
/// finished; the stage still holds those previews decoded). Prints the median and the calls' own
/// times.
bool measure_return(int rounds) {
    const std::string script = kHelpers + R"JS(
const thumb = slider('Contour smoothness');
const s = stage();
const gl = s.dataset.renderer === 'webgl2' ? s.querySelector('[data-testid="outline-canvas"]').getContext('webgl2') : null;
// When the first frame drawn from other previews than `before` is done (on WebGL2, the GPU
// finished), as milliseconds after t0.
const newPreviews = (before, t0) => new Promise((resolve, reject) => {
  const drawn = () => !!s.dataset.framePreviews && s.dataset.framePreviews !== before;
  const watch = new MutationObserver(() => {
    if (!drawn()) return;
    watch.disconnect();
    clearTimeout(timer);
    gl?.finish();
    resolve(performance.now() - t0);
  });
  const timer = setTimeout(() => {
    watch.disconnect();
    reject(new Error('no frame from new previews'));
  }, 20000);
  watch.observe(s, { attributes: true, attributeFilter: ['data-frame-previews'] });
});
const back = [];
for (let i = 0; i < ROUNDS; i++) {
  // Away: a new value, prepared (and cached) by the back end.
  const away = newPreviews(s.dataset.framePreviews, performance.now());
  press(thumb, 'ArrowRight');
  await away;
  await new Promise((r) => setTimeout(r, 300));
  const before = s.dataset.framePreviews;
  const t0 = performance.now();
  const returned = newPreviews(before, t0);
  press(thumb, 'ArrowLeft');
  back.push(await returned);
  await new Promise((r) => setTimeout(r, 300));
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
return { renderer: s.dataset.renderer, back: median(back), worst: Math.max(...back) };
)JS";
    std::string body = script;
    body.replace(body.find("ROUNDS"), 6, std::to_string(rounds));
    const long prepares = g_prepares;

    auto result = page(body, std::chrono::seconds(180));
    if (!result) return false;
    const long calls = g_prepares - prepares;
    // The calls alternate: away (a new value), back (answered from the cache).
    std::vector<double> back;
    {
        std::lock_guard lock(g_prepare_mutex);
        for (size_t i = prepares + 1; i < g_prepare_ms.size(); i += 2) back.push_back(g_prepare_ms[i]);
    }
    std::sort(back.begin(), back.end());
    std::printf("  smoothness back to a prepared value: %s, outline_prepare calls %ld (goal: %d), the return's answered in %.1f ms\n",
                result->c_str(), calls, 2 * rounds, back.empty() ? -1.0 : back[back.size() / 2]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <logo_cutout.png> [steps]\n", argv[0]);
        return 2;
    }
    const int steps = argc > 2 ? std::max(3, std::atoi(argv[2])) : 15;
    char scratch_template[] = "/tmp/morvane-outline-stage-XXXXXX";
    const char* scratch = mkdtemp(scratch_template);
    if (scratch == nullptr) return 1;
    const fs::path root = scratch;
    for (auto [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                    std::pair{"XDG_CONFIG_HOME", "config"}}) {
        fs::create_directories(root / folder);
        setenv(variable, (root / folder).c_str(), 1);
    }
    const fs::path logo = root / "logo_cutout.png";
    fs::copy_file(argv[1], logo);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    auto config = morvane::app::desktop_run_config();
    config.make_handler = [make = std::move(config.make_handler)](morvane::platform::Shell& shell) {
        return std::make_unique<CountingHandler>(make(shell));
    };
    auto started = morvane::platform::start_app(std::move(config));
    if (!started) {
        std::fprintf(stderr, "the application did not start: %s\n", started.error().c_str());
        return 1;
    }
    g_window = started->window;
    int status = 0;
    if (!load_and_wait([] {})) return std::fprintf(stderr, "the page did not load\n"), 1;
    for (const char* renderer : {"webgl2", "2d"}) {
        if (!wait_for("!!document.querySelector('#tool-rail')")) return std::fprintf(stderr, "no interface\n"), 1;
        if (std::string(renderer) == "2d") {
            page("localStorage.setItem('morvane-preview-renderer', '2d'); return true;");
            load_and_wait([] { webkit_web_view_reload(g_window->web_view()); });
            if (!wait_for("!!document.querySelector('#tool-rail')")) return std::fprintf(stderr, "no interface\n"), 1;
        } else {
            page("localStorage.removeItem('morvane-preview-renderer'); return true;");
        }
        std::printf("%s: ", renderer);
        std::fflush(stdout);
        if (!open_stage(logo)) {
            status = 1;
            continue;
        }
        if (const char* shot = std::getenv("MORVANE_SCREENSHOT_DIR")) {
            auto info = page(kHelpers + "const s = stage(); const c = s.querySelector('canvas');"
                             "return {renderer: s.dataset.renderer, frame: s.dataset.frame, ms: s.dataset.frameMs, w: c.width, h: c.height};");
            std::fprintf(stderr, "stage: %s\n", info ? info->c_str() : "?");
            std::optional<bool> written;
            const std::string path = (fs::path(shot) / (std::string("outline-stage-") + renderer + ".png")).string();
            g_window->snapshot_png(path, [&](bool ok) { written = ok; });
            while (!written) g_main_context_iteration(nullptr, TRUE);
            std::fprintf(stderr, "screenshot %s\n", path.c_str());
        }
        if (!measure(steps)) status = 1;
        if (!measure_return(std::max(3, steps / 3))) status = 1;
    }
    std::printf("goals: a step's redraw under 15 ms on WebGL2 and 30 ms on the fallback for a 1280 x 1280 buffer, no back-end call;\n"
                "       smoothness back to a prepared value redrawn within 250 ms, the 160 ms delay included\n");
    page("localStorage.removeItem('morvane-preview-renderer'); return true;");
    fs::remove_all(root);
    std::fflush(stdout);
    _exit(status);
}
