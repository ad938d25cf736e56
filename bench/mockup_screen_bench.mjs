// The Screen Mockup screen's live preview while a device is dragged with the mouse, on the browser
// run's set-up (ui/tests/e2e/support): the built interface served on 127.0.0.1, Debian's Chromium
// (playwright-core, software raster, no browser download), the fake host with a made raster phone
// (a 1290 x 2796 frame and mask, as the catalog's frames are) and a dropped 1179 x 2556 screenshot.
// The canvas is 16:9 with the "radiant-peach" art preset and the "soft" shadow, in a 1920 x 1080
// window at a pixel ratio of 2, so the preview draws at the 2200-pixel cap while dragging. Each
// step moves the mouse; its frame is timed from the pointer event to the animation frame after
// the stage's canvas was drawn and read back. The read is of one pixel: it only brings the canvas's
// raster forward into the task that drew it, where the frame's update would otherwise run the same
// raster (timed both ways, the frames agree); nothing is copied out. Goal: median under 33 ms, 95th
// percentile under 50 ms.
// Run: node bench/mockup_screen_bench.mjs [--frames N] [--preset ID] [--shadow PRESET]
// Prints "mockup_screen <frames> frames <width>x<height> median <ms> p95 <ms> draw-median <ms> draw-p95 <ms>".
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const ui = join(root, "ui");
const require = createRequire(join(ui, "package.json"));
const { build } = await import(pathToFileURL(require.resolve("vite")).href);

const args = process.argv.slice(2);
let frames = 120;
let preset = "radiant-peach";
let shadow = "soft";
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--frames") frames = Number(args[++i]);
  else if (args[i] === "--preset") preset = args[++i];
  else if (args[i] === "--shadow") shadow = args[++i];
  else {
    console.error("usage: node bench/mockup_screen_bench.mjs [--frames N] [--preset ID] [--shadow PRESET]");
    process.exit(2);
  }
}
if (!(frames >= 10)) {
  console.error("--frames wants at least 10");
  process.exit(2);
}
const SHADOW_LABELS = { none: "None", soft: "Soft", floating: "Float", dramatic: "Deep" };
if (!SHADOW_LABELS[shadow]) {
  console.error(`--shadow wants one of ${Object.keys(SHADOW_LABELS).join(", ")}`);
  process.exit(2);
}

const ASSET_ORIGIN = "http://asset.localhost";
// The browser run's support modules, bundled for Node; inside ui/ so their packages resolve.
const support = `
export { serveDist } from ${JSON.stringify(join(ui, "tests/e2e/support/static-server.ts"))};
export { launchChromium } from ${JSON.stringify(join(ui, "tests/e2e/support/browser.ts"))};
export { injectFakeHost } from ${JSON.stringify(join(ui, "tests/e2e/support/fake-bridge.ts"))};
export { encodePng, installMockupHost, mockupHostOptions, serveMockupAssets } from ${JSON.stringify(join(ui, "tests/e2e/support/mockup-host.ts"))};
`;

const BENCH_PHONE = {
  id: "bench-phone",
  category: "phone",
  displayName: "Bench Phone",
  featured: true,
  sortOrder: 100,
  variants: [{ id: "graphite", displayName: "Graphite", body: [28, 28, 30, 255] }],
  orientation: "portrait",
  frame: { width: 1290, height: 2796 },
  screen: { x: 75, y: 66, width: 1140, height: 2664 },
  radius: 210,
  screenRadius: 160,
  topInset: 177,
};

const work = mkdtempSync(join(tmpdir(), "morvane-mockup-screen-bench-"));
const bundled = mkdtempSync(join(ui, ".bench-support-"));
let browser;
let server;
try {
  // The interface, built as the browser run builds it.
  await build({ root: ui, logLevel: "warn", build: { outDir: join(work, "dist"), emptyOutDir: true } });
  writeFileSync(join(bundled, "entry.ts"), support);
  await build({
    configFile: false,
    root: ui,
    logLevel: "warn",
    build: { ssr: join(bundled, "entry.ts"), outDir: bundled, emptyOutDir: false, target: "node20", minify: false, rollupOptions: { output: { entryFileNames: "support.mjs" } } },
  });
  const s = await import(pathToFileURL(join(bundled, "support.mjs")).href);

  // The screenshot: a gradient with bars, like a phone app's page.
  const shotPath = join(work, "bench-shot.png");
  writeFileSync(
    shotPath,
    s.encodePng(1179, 2556, (x, y) => {
      const t = (x + y) / (1179 + 2556);
      const bar = y >= 200 && (y - 200) % 180 < 90 && x >= 80 && x < 1099;
      return bar ? [255, 255, 255, 255] : [Math.round(14 + t * 235), Math.round(165 - t * 50), Math.round(233 - t * 211), 255];
    }),
  );
  const files = [{ path: shotPath, name: "bench-shot.png", sizeBytes: 1, width: 1179, height: 2556, format: "png" }];

  server = await s.serveDist(join(work, "dist"));
  browser = await s.launchChromium();
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 2, colorScheme: "light", locale: "en-US" });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error(`page: ${error.message}`));
  await s.injectFakeHost(page, "linux", { assetOrigin: ASSET_ORIGIN });
  await s.serveMockupAssets(context, ASSET_ORIGIN, [BENCH_PHONE]);
  await page.addInitScript(s.installMockupHost, s.mockupHostOptions(files, [BENCH_PHONE]));
  // Timing marks: the last pointer move, and each full draw of the stage's canvas once read back.
  await page.addInitScript(() => {
    const marks = { move: 0, drawn: [], size: null };
    window.__bench = marks;
    window.addEventListener("pointermove", () => (marks.move = performance.now()), true);
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (x, y, w, h) {
      clear.call(this, x, y, w, h);
      const canvas = this.canvas;
      if (canvas.dataset?.slot !== "mockup-canvas" || x !== 0 || y !== 0 || w !== canvas.width || h !== canvas.height) return;
      // The draw is one synchronous call: right after it, read a pixel back so the canvas has rasterised.
      queueMicrotask(() => {
        this.getImageData(0, 0, 1, 1);
        marks.drawn.push(performance.now());
        marks.size = [canvas.width, canvas.height];
      });
    };
  });
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('[data-slot="home-screen"]');
  await page.locator('[data-slot="tool-card"][data-tool="mockup"]').getByRole("button", { name: "Screen Mockup", exact: true }).click();
  const region = page.locator('section[data-slot="workspace"][data-tool="mockup"]:not([hidden])');
  await region.getByText("Drop a screenshot to frame").waitFor();
  await page.evaluate((paths) => window.__fakeHost.emit("host://drag-drop", { paths }), [shotPath]);
  await region.locator('[data-slot="mockup-picker"]').getByText("Bench Phone").waitFor();

  const panel = region.locator('[data-slot="parameters-panel"]');
  await panel.getByRole("button", { name: "16:9", exact: true }).click();
  const group = preset.split("-")[0];
  const tiles = panel.getByRole("group", { name: group[0].toUpperCase() + group.slice(1), exact: true });
  if ((await tiles.getByRole("button", { name: preset, exact: true }).count()) === 0) await tiles.getByRole("button", { name: "Show more" }).click();
  await tiles.getByRole("button", { name: preset, exact: true }).click();
  await panel.getByRole("button", { name: SHADOW_LABELS[shadow], exact: true }).click();
  // The phone's frame drawn: its body colour shows on the canvas.
  await page.waitForFunction(() => {
    const c = document.querySelector('[data-slot="mockup-canvas"]');
    if (!c || c.width === 0) return false;
    const d = c.getContext("2d").getImageData(Math.floor(c.width / 2), 0, 1, c.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] === 28 && d[i + 1] === 28 && d[i + 2] === 30) return true;
    return false;
  }, null, { timeout: 20_000 });
  await page.waitForTimeout(500);

  const box = await region.locator('[data-slot="mockup-slot"]').boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();

  /** One mouse step: the time to the animation frame after the canvas was drawn, and to the draw itself. */
  async function step(x, y) {
    const before = await page.evaluate(() => window.__bench.drawn.length);
    await page.mouse.move(x, y);
    return page.evaluate(
      (count) =>
        new Promise((resolve) => {
          const marks = window.__bench;
          const started = performance.now();
          const wait = () => {
            if (marks.drawn.length > count) {
              const drawn = marks.drawn[marks.drawn.length - 1];
              requestAnimationFrame(() => resolve({ frame: performance.now() - marks.move, draw: drawn - marks.move, size: marks.size }));
            } else if (performance.now() - started > 2000) resolve(null);
            else requestAnimationFrame(wait);
          };
          wait();
        }),
      before,
    );
  }

  // A drag to the right and back, with a little up and down; the first steps go untimed (the
  // canvas changes to its dragging size and the drag's pictures are made).
  const width = box.width * 1.4;
  const at = (i, n) => [cx + width * Math.sin((i / n) * Math.PI * 2) * 0.5 + (i % 2), cy + box.height * 0.1 * Math.sin((i / n) * Math.PI * 4)];
  for (let i = 1; i <= 10; i++) await step(...at(i, 40));
  const timed = [];
  let size = null;
  let missed = 0;
  for (let i = 1; i <= frames; i++) {
    const result = await step(...at(i, frames));
    if (!result) {
      missed++;
      continue;
    }
    timed.push(result);
    size = result.size;
  }
  await page.mouse.up();
  if (timed.length < frames / 2) throw new Error(`only ${timed.length} of ${frames} steps drew the canvas`);
  const quantile = (values, q) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  };
  const frameTimes = timed.map((r) => r.frame);
  const drawTimes = timed.map((r) => r.draw);
  console.log(
    `mockup_screen ${timed.length} frames ${size[0]}x${size[1]} median ${quantile(frameTimes, 0.5).toFixed(1)} p95 ${quantile(frameTimes, 0.95).toFixed(1)}` +
      ` draw-median ${quantile(drawTimes, 0.5).toFixed(1)} draw-p95 ${quantile(drawTimes, 0.95).toFixed(1)}${missed ? ` (${missed} steps without a draw)` : ""}`,
  );
  await context.close();
} finally {
  await browser?.close();
  await server?.close();
  rmSync(bundled, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
