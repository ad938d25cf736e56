// The mockup stage's live preview while a device is dragged, in Debian's Chromium (playwright-core,
// software raster, no browser download): the screen's own drawing (ui/src/tools/mockup/
// mockup-preview.ts, bundled on the fly with the interface's Vite) paints a 16:9 canvas at the
// 2200-pixel cap the stage uses while dragging, with one raster device (a made phone frame and
// screen mask of 1290 x 2796, as the catalog's frames are, a 1179 x 2556 screenshot on it), the
// "radiant-peach" art preset and the "soft" shadow. Each frame moves the device, as a drag does, and
// is timed until its pixels can be read back. Goal: median under 33 ms, 95th percentile under 50 ms.
// Run: node bench/mockup_preview_bench.mjs [--frames N] [--shadow PRESET] [--preset ID]
// Prints "mockup_preview <frames> frames <width>x<height> median <ms> p95 <ms> first <ms>".
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const ui = join(root, "ui");
const require = createRequire(join(ui, "package.json"));
const { build } = await import(require.resolve("vite"));
const { chromium } = require("playwright-core");

const args = process.argv.slice(2);
let frames = 120;
let shadow = "soft";
let preset = "radiant-peach";
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--frames") frames = Number(args[++i]);
  else if (args[i] === "--shadow") shadow = args[++i];
  else if (args[i] === "--preset") preset = args[++i];
  else {
    console.error("usage: node bench/mockup_preview_bench.mjs [--frames N] [--shadow PRESET] [--preset ID]");
    process.exit(2);
  }
}
if (!(frames >= 10)) {
  console.error("--frames wants at least 10");
  process.exit(2);
}

// The page's module: the preview drawing and a made raster device.
const entry = `
import { drawMockupPreview, previewCanvasSize, previewSize } from ${JSON.stringify(join(ui, "src/tools/mockup/mockup-preview.ts"))};
import { initialWorkspaceState } from ${JSON.stringify(join(ui, "src/tools/mockup/mockup-logic.ts"))};
import { DEFAULT_PLACEMENT, DEFAULT_SCREEN_SETTINGS, shadowForPreset } from ${JSON.stringify(join(ui, "src/tools/mockup/mockup-tables.ts"))};

const W = 1290, H = 2796;
const SCREEN = { x: 75, y: 66, width: 1140, height: 2664 };
function canvasOf(width, height, paint) {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  paint(c.getContext("2d"));
  return c;
}
function rounded(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, r);
}
// A phone body with a transparent screen opening and an island, and its mask (opaque where the screen shows).
const frame = canvasOf(W, H, (ctx) => {
  ctx.fillStyle = "#1c1c1e";
  rounded(ctx, 0, 0, W, H, 210);
  ctx.fill();
  ctx.globalCompositeOperation = "destination-out";
  rounded(ctx, SCREEN.x, SCREEN.y, SCREEN.width, SCREEN.height, 160);
  ctx.fill();
  ctx.globalCompositeOperation = "source-over";
  ctx.fillStyle = "#000";
  rounded(ctx, W / 2 - 190, 100, 380, 110, 55);
  ctx.fill();
});
const mask = canvasOf(W, H, (ctx) => {
  ctx.fillStyle = "#fff";
  rounded(ctx, SCREEN.x, SCREEN.y, SCREEN.width, SCREEN.height, 160);
  ctx.fill();
});
const shot = canvasOf(1179, 2556, (ctx) => {
  const g = ctx.createLinearGradient(0, 0, 1179, 2556);
  g.addColorStop(0, "#0ea5e9");
  g.addColorStop(1, "#f97316");
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, 1179, 2556);
  ctx.fillStyle = "#fff";
  for (let y = 200; y < 2556; y += 180) ctx.fillRect(80, y, 1019, 90);
});
const variant = {
  id: "bench-phone", displayName: "Bench Phone", orientation: "portrait", hexColor: "#1c1c1e",
  frameSize: { width: W, height: H }, screen: SCREEN, safeInsets: { top: 177, bottom: 102, left: 0, right: 0 },
  frame: { file: "f.webp" }, mask: { file: "m.webp" }, thumb: { file: "t.webp" },
};
const previewFrame = { frame, mask, width: W, height: H, variant, detectedTopInset: null };

window.run = (count, shadowPreset, presetId) => {
  const base = initialWorkspaceState();
  const settings = {
    ...base,
    canvasPreset: "16:9",
    background: { ...base.background, mode: "gradient", presetId },
    shadow: shadowForPreset(shadowPreset),
  };
  const slot = {
    id: "slot-1", item: null, device: { kind: "raster", deviceId: "bench-phone", variantId: "bench-phone", rotated: false },
    ...DEFAULT_SCREEN_SETTINGS, ...DEFAULT_PLACEMENT, zIndex: 0,
    screenFitUserLocked: false, screenWindowStyleUserLocked: false, framelessStyleUserLocked: false,
  };
  const canvas = document.getElementById("stage");
  // The stage shows the canvas at 1100 px on a pixel ratio of 2; a drag caps the preview at 2200.
  const size = previewSize(previewCanvasSize(settings), { width: 1100, height: 619 }, 2, true);
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  const times = [];
  for (let i = 0; i < count; i++) {
    // A drag to the right and back, as the pointer moves the offset.
    const t = i / count;
    const offsetX = 0.3 * Math.sin(t * Math.PI * 2);
    const offsetY = 0.1 * Math.sin(t * Math.PI * 4);
    const t0 = performance.now();
    drawMockupPreview(ctx, { settings, slots: [{ slot: { ...slot, offsetX, offsetY }, image: shot, imageSize: { width: 1179, height: 2556 }, frame: previewFrame }] }, size);
    // Reading a pixel back waits for the canvas to have rasterised the frame.
    ctx.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  return { times, size };
};
window.ready = true;
`;

// As the browser run finds it (ui/tests/e2e/support/browser.ts): MORVANE_CHROMIUM, else on PATH.
function findChromium() {
  if (process.env.MORVANE_CHROMIUM) return process.env.MORVANE_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome-stable", "google-chrome"]) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {
        // not here
      }
    }
  }
  throw new Error("Chromium was not found on PATH (scripts/setup installs Debian's chromium)");
}

const work = mkdtempSync(join(tmpdir(), "morvane-mockup-bench-"));
let browser;
try {
  writeFileSync(join(work, "entry.js"), entry);
  await build({
    configFile: false,
    root: ui,
    logLevel: "warn",
    resolve: { alias: { "@": join(ui, "src") } },
    build: {
      outDir: join(work, "out"),
      emptyOutDir: true,
      target: "es2022",
      minify: false,
      lib: { entry: join(work, "entry.js"), formats: ["es"], fileName: () => "preview.js" },
    },
  });
  const script = readFileSync(join(work, "out", "preview.js"), "utf8");
  const files = {
    "/index.html": '<!doctype html><canvas id="stage"></canvas><script type="module" src="/preview.js"></script>',
    "/preview.js": script,
  };
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
  });
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error(`page: ${error.message}`));
  await page.route("http://bench.invalid/**", (route) => {
    const body = files[new URL(route.request().url()).pathname];
    if (body === undefined) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ body, contentType: body.startsWith("<!doctype") ? "text/html" : "text/javascript" });
  });
  await page.goto("http://bench.invalid/index.html");
  await page.waitForFunction(() => window.ready === true);
  // One untimed pass first, so the timed one runs compiled code (its first frame is still reported).
  await page.evaluate(([s, p]) => window.run(5, s, p), [shadow, preset]);
  const { times, size } = await page.evaluate(([n, s, p]) => window.run(n, s, p), [frames, shadow, preset]);
  const first = times[0];
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(
    `mockup_preview ${frames} frames ${size.width}x${size.height} median ${at(0.5).toFixed(1)} p95 ${at(0.95).toFixed(1)} first ${first.toFixed(1)}`,
  );
} finally {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
}
