// The steps every browser test takes: one private build of the interface (or MORVANE_UI_DIST),
// served on 127.0.0.1, and one Chromium for the test file; a fresh window (1360 × 860 unless asked)
// against the fake host with its page errors collected and its fonts ready; a tool opened from the
// rail; the fixture files with their facts and served at the asset origin; screenshots.
//
// API:
//   const session = useBrowserSession();        at the top of a test file (its beforeAll/afterAll)
//   const { context, page, errors } = await openApp(session, { host?, os?, colorScheme?, viewport?, assetOrigin?, setup? })
//   await ready(page)                           after a reload: the Home screen and its fonts
//   const region = await openTool(page, "Compress")
//   const region = await openToolCard(page, "rotate", "Rotate & Flip")   from its Home card (any tool)
//   fixtureFiles(["rocket.jpg", ...])           path, name, size in bytes, pixel size and format
//   await serveLocalFiles(context, paths, ["-compressed"])   an output is served from its source
//   await shot(page, "compress-empty", settleMs?)   tests/e2e/screenshots/compress-empty.png
//   await shotCompareResult(page, name)         once the compare view's result image is decoded
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll } from "vitest";
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { launchChromium } from "./browser";
import { injectFakeHost } from "./fake-bridge";
import { serveDist, type StaticServer } from "./static-server";

export const SHOTS = join(process.cwd(), "tests", "e2e", "screenshots");
export const FIXTURES = join(process.cwd(), "tests", "e2e", "fixtures");
/** Where the page asks for local files when a test serves them (see `serveLocalFiles`). */
export const ASSET_ORIGIN = "http://asset.localhost";

export interface BrowserSession {
  readonly browser: Browser;
  readonly origin: string;
}

export function useBrowserSession(): BrowserSession {
  let server: StaticServer | undefined;
  let browser: Browser | undefined;
  let ownBuild: string | null = null;

  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    // A private build, so that another build of ui/dist meanwhile cannot disturb the run.
    let dist = process.env.MORVANE_UI_DIST;
    if (!dist) {
      ownBuild = mkdtempSync(join(tmpdir(), "morvane-ui-e2e-"));
      await build({ root: process.cwd(), logLevel: "warn", build: { outDir: ownBuild, emptyOutDir: true } });
      dist = ownBuild;
    }
    server = await serveDist(dist);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    if (ownBuild) rmSync(ownBuild, { recursive: true, force: true });
  });

  return {
    get browser() {
      if (!browser) throw new Error("the browser session has not started");
      return browser;
    },
    get origin() {
      if (!server) throw new Error("the browser session has not started");
      return server.origin;
    },
  };
}

export interface OpenedApp {
  context: BrowserContext;
  page: Page;
  /** Page errors and console errors, in order. */
  errors: string[];
}

export async function openApp(
  session: BrowserSession,
  options: {
    /** Without the host the page runs as in a plain browser. */
    host?: boolean;
    os?: string;
    colorScheme?: "light" | "dark";
    /** The window's size; 1360 × 860 unless given. */
    viewport?: { width: number; height: number };
    assetOrigin?: string;
    /** Before the page loads: routes, and init scripts that add to the fake host. */
    setup?: (page: Page, context: BrowserContext) => Promise<void>;
  } = {},
): Promise<OpenedApp> {
  const context = await session.browser.newContext({
    viewport: options.viewport ?? { width: 1360, height: 860 },
    colorScheme: options.colorScheme ?? "light",
    locale: "en-US",
  });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  if (options.host !== false) await injectFakeHost(page, options.os ?? "linux", { assetOrigin: options.assetOrigin });
  await options.setup?.(page, context);
  await page.goto(`${session.origin}/`);
  await ready(page);
  return { context, page, errors };
}

export async function ready(page: Page): Promise<void> {
  await page.waitForSelector('[data-slot="home-screen"]');
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
}

/** Opens a tool from the rail and waits for its screen. */
export async function openTool(page: Page, name: string): Promise<Locator> {
  await page.locator("#tool-rail").getByRole("button", { name, exact: true }).click();
  const region = page.getByRole("region", { name });
  await region.waitFor();
  return region;
}

/** Opens a tool from its Home card (every tool has one; the rail holds only the pinned ones). */
export async function openToolCard(page: Page, id: string, name: string): Promise<Locator> {
  await page.locator("#tool-rail").getByRole("button", { name: "Home", exact: true }).click();
  await page.locator(`[data-slot="tool-card"][data-tool="${id}"]`).getByRole("button", { name, exact: true }).click();
  // Found by its slot: a model prompt over it takes it out of the accessibility tree meanwhile.
  const region = page.locator(`section[data-slot="workspace"][data-tool="${id}"]:not([hidden])`);
  await region.waitFor();
  return region;
}

/** A screenshot into tests/e2e/screenshots/, after `settleMs` for transitions to end. */
export async function shot(page: Page, name: string, settleMs = 0): Promise<void> {
  if (settleMs > 0) await page.waitForTimeout(settleMs);
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

/** A screenshot of the compare view once its result image is decoded. */
export async function shotCompareResult(page: Page, name: string): Promise<void> {
  await page.locator('[data-slot="compare-result"]').evaluate((img) => (img as HTMLImageElement).decode());
  await shot(page, name, 400);
}

export interface FileFacts {
  path: string;
  name: string;
  sizeBytes: number;
  width: number;
  height: number;
  format: "jpeg" | "png";
}

/** Pixel size from the PNG header or the JPEG start-of-frame marker. */
function imageSize(data: Buffer, path: string): { width: number; height: number } {
  if (data.subarray(1, 4).toString("latin1") === "PNG") return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
  let at = 2;
  while (at < data.length) {
    const marker = data[at + 1]!;
    const length = data.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { width: data.readUInt16BE(at + 7), height: data.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  throw new Error(`no size in ${path}`);
}

/** The facts of fixture images (JPEG or PNG) as the host would report them. */
export function fixtureFiles(names: readonly string[]): FileFacts[] {
  return names.map((name) => {
    const path = join(FIXTURES, name);
    return { path, name, sizeBytes: statSync(path).size, ...imageSize(readFileSync(path), path), format: name.endsWith(".jpg") ? "jpeg" : "png" };
  });
}

/**
 * Local files reach the page at the asset origin. An output ("rocket-compressed.jpg" for the
 * suffix "-compressed") is served from the source it was made of.
 */
export async function serveLocalFiles(context: BrowserContext, sources: readonly string[], outputSuffixes: readonly string[]): Promise<void> {
  await context.route(`${ASSET_ORIGIN}/**`, async (route) => {
    let path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    const source = sources.find((candidate) => {
      const base = candidate.replace(/\.\w+$/, "");
      return path.startsWith(base) && outputSuffixes.some((suffix) => path.slice(base.length).startsWith(`${suffix}.`));
    });
    if (source) path = source;
    await route.fulfill({ path });
  });
}
