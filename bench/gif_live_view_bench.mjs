// The GIF editor's live view in Debian's Chromium (playwright-core, no browser download): the
// screen's own decoder (ui/src/tools/gif-editor/gif-decoder.ts with its cache, transpiled on the fly
// with the interface's compiler) decodes and composites every frame, and each frame is drawn the
// way the screen draws it (put on a frame canvas, then turned onto the shown one). Goal: at least
// 200 frames/s at 480x270, the decoder's held bytes under 256 MB.
// Run: node bench/gif_live_view_bench.mjs [--loops N] GIF...   (scripts/bench-gif-live makes the GIFs)
// Prints per GIF: "gif_live_view <name> <frames> <decode+composite fps> <playback fps, drawing
// included> <peak held MiB>".
import { accessSync, constants, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "ui", "package.json"));
const ts = require("typescript");
const { chromium } = require("playwright-core");

const args = process.argv.slice(2);
let loops = 3;
const gifs = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--loops") loops = Number(args[++i]);
  else gifs.push(args[i]);
}
if (gifs.length === 0 || !(loops >= 1)) {
  console.error("usage: node bench/gif_live_view_bench.mjs [--loops N] GIF...");
  process.exit(2);
}

const transpile = (path) =>
  ts.transpileModule(readFileSync(join(root, path), "utf8"), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  }).outputText;
// The page serves the modules itself; import names point at its own files.
const files = {
  "/omggif.js": `const exports = {};\n${readFileSync(join(root, "ui/node_modules/omggif/omggif.js"), "utf8")}\nexport { GifReader };\n`,
  "/gif-editor-logic.js": transpile("ui/src/tools/gif-editor/gif-editor-logic.ts"),
  "/gif-decoder.js": transpile("ui/src/tools/gif-editor/gif-decoder.ts")
    .replace(/from "omggif"/, 'from "./omggif.js"')
    .replace(/from "\.\/gif-editor-logic"/, 'from "./gif-editor-logic.js"'),
  "/index.html": `<!doctype html><canvas id="shown"></canvas><script type="module">
import { decodeGif } from "./gif-decoder.js";
window.run = async (url, loops) => {
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
  const shown = document.getElementById("shown");
  const frameCanvas = document.createElement("canvas");
  // Decoding and compositing alone, every frame once from a fresh decoder.
  const t0 = performance.now();
  const cold = decodeGif(bytes);
  for (let i = 0; i < cold.frameCount; i++) cold.frame(i);
  const decoding = performance.now() - t0;
  // Playback as the screen does it: a fresh decoder, each frame drawn, looped.
  const gif = decodeGif(bytes);
  frameCanvas.width = gif.width;
  frameCanvas.height = gif.height;
  shown.width = gif.height; // turned 90 degrees, mirrored: the costlier drawing
  shown.height = gif.width;
  const frameCtx = frameCanvas.getContext("2d");
  const ctx = shown.getContext("2d");
  let peak = 0;
  const draw = (i) => {
    const rgba = gif.frame(i);
    frameCtx.putImageData(new ImageData(rgba, gif.width, gif.height), 0, 0);
    ctx.save();
    ctx.translate(shown.width / 2, shown.height / 2);
    ctx.rotate(Math.PI / 2);
    ctx.scale(-1, 1);
    ctx.drawImage(frameCanvas, -gif.width / 2, -gif.height / 2, gif.width, gif.height);
    ctx.restore();
    peak = Math.max(peak, gif.heldBytes());
  };
  const t1 = performance.now();
  for (let l = 0; l < loops; l++) for (let i = 0; i < gif.frameCount; i++) draw(i);
  ctx.getImageData(0, 0, 1, 1);
  const playback = performance.now() - t1;
  return { frames: gif.frameCount, width: gif.width, height: gif.height, decoding, playback, peak };
};
window.ready = true;
</script>`,
};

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

const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  chromiumSandbox: process.getuid?.() !== 0,
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
});
try {
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error(`page: ${error.message}`));
  await page.route("http://bench.invalid/**", (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path.startsWith("/gif/")) {
      return route.fulfill({ body: readFileSync(gifs[Number(path.slice(5))]), contentType: "image/gif" });
    }
    const body = files[path];
    if (body === undefined) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ body, contentType: path.endsWith(".html") ? "text/html" : "text/javascript" });
  });
  await page.goto("http://bench.invalid/index.html");
  await page.waitForFunction(() => window.ready === true);
  // One untimed pass first, so the timed ones run compiled code.
  await page.evaluate((url) => window.run(url, 1), "http://bench.invalid/gif/0");
  for (let g = 0; g < gifs.length; g++) {
    const r = await page.evaluate(([url, n]) => window.run(url, n), [`http://bench.invalid/gif/${g}`, loops]);
    const fps = (frames, ms) => (frames * 1000) / ms;
    const name = gifs[g].split("/").pop();
    console.log(
      `gif_live_view ${name} ${r.frames} ${fps(r.frames, r.decoding).toFixed(0)} ${fps(r.frames * loops, r.playback).toFixed(0)} ${(r.peak / 1048576).toFixed(1)}`,
    );
  }
} finally {
  await browser.close();
}
