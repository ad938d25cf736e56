// The Screen Mockup screen's side of the fake host: a small device catalog with a frame host, its
// made frame, mask and thumbnail pictures (PNG, encoded here), the screenshots' probes, and the
// export and copy commands recorded. Local files and the made pictures reach the page at the asset
// origin with the CORS header the host's asset scheme sends, so the stage's canvas stays readable.
//
// API:
//   await page.addInitScript(installMockupHost, mockupHostOptions(files))   before the page loads
//   await serveMockupAssets(context, ASSET_ORIGIN, devices?)   made pictures by their paths, other paths from disk
//   mockupCatalog(devices?)                        the manifest the host answers with
//   PHONE / LAPTOP                                 the made devices (frame colours for pixel checks)
import { deflateSync } from "node:zlib";
import type { BrowserContext } from "playwright-core";
import type { FileFacts } from "./session";

type Rgba = readonly [number, number, number, number];

export interface MadeDevice {
  id: string;
  category: "phone" | "tablet" | "laptop";
  displayName: string;
  featured: boolean;
  sortOrder: number;
  /** Colour name, hex and the frame body's colour per variant. */
  variants: readonly { id: string; displayName: string; body: Rgba }[];
  orientation: "portrait" | "landscape";
  frame: { width: number; height: number };
  screen: { x: number; y: number; width: number; height: number };
  /** Corner radius of the body and of the screen opening, in frame pixels. */
  radius: number;
  screenRadius: number;
  topInset: number;
}

export const PHONE: MadeDevice = {
  id: "test-phone",
  category: "phone",
  displayName: "Test Phone",
  featured: true,
  sortOrder: 100,
  variants: [
    { id: "jade", displayName: "Jade", body: [20, 170, 110, 255] },
    { id: "plum", displayName: "Plum", body: [140, 40, 150, 255] },
  ],
  orientation: "portrait",
  frame: { width: 600, height: 1240 },
  screen: { x: 30, y: 30, width: 540, height: 1180 },
  radius: 90,
  screenRadius: 64,
  topInset: 60,
};

export const LAPTOP: MadeDevice = {
  id: "test-laptop",
  category: "laptop",
  displayName: "Test Laptop",
  featured: false,
  sortOrder: 300,
  variants: [{ id: "copper", displayName: "Copper", body: [200, 90, 30, 255] }],
  orientation: "landscape",
  frame: { width: 1600, height: 1040 },
  screen: { x: 150, y: 60, width: 1300, height: 812 },
  radius: 36,
  screenRadius: 12,
  topInset: 0,
};

const hex = ([r, g, b]: Rgba) => `#${[r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("")}`.toUpperCase();
const file = (name: string) => ({ file: name, sha256: "", sizeBytes: 0 });

/** The catalog document with the made devices and a frame host, so raster devices can be chosen. */
export function mockupCatalog(devices: readonly MadeDevice[] = [PHONE, LAPTOP]) {
  return {
    schemaVersion: 1,
    manifestVersion: "2026.12.11.0233",
    updatedAt: "2026-12-11T02:33:08Z",
    assetsBaseUrl: "https://frames.invalid/v1/",
    categories: [
      { id: "phone", sortOrder: 10 },
      { id: "tablet", sortOrder: 20 },
      { id: "laptop", sortOrder: 30 },
      { id: "browser", sortOrder: 40 },
    ],
    devices: devices.map((d) => ({
      id: d.id,
      category: d.category,
      brand: "Test",
      displayName: d.displayName,
      releaseYear: 2026,
      sortOrder: d.sortOrder,
      featured: d.featured,
      variants: d.variants.map((v) => ({
        id: v.id,
        displayName: v.displayName,
        orientation: d.orientation,
        hexColor: hex(v.body),
        frameSize: d.frame,
        screen: d.screen,
        safeInsets: { top: d.topInset, right: 0, bottom: 0, left: 0 },
        frame: file(`${d.id}-${v.id}_frame.png`),
        mask: file(`${d.id}_mask.png`),
        thumb: file(`${d.id}-${v.id}_thumb.png`),
        builtinFallback: false,
      })),
    })),
  };
}

/** Where the host says a made picture lies; serveMockupAssets answers these paths. */
const MADE_DIR = "/made-frames";
const madePath = (deviceId: string, variantId: string, kind: "frame" | "mask" | "thumb") => `${MADE_DIR}/${deviceId}/${variantId}/${kind}.png`;

export interface MockupHostOptions {
  catalog: ReturnType<typeof mockupCatalog>;
  files: readonly FileFacts[];
  madeDir: string;
}

export const mockupHostOptions = (files: readonly FileFacts[], devices?: readonly MadeDevice[]): MockupHostOptions => ({
  catalog: mockupCatalog(devices),
  files,
  madeDir: MADE_DIR,
});

/** Runs in the page after the frame's fake host: the mockup commands. */
export function installMockupHost(options: MockupHostOptions): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const catalog = () => ({
    manifest: structuredClone(options.catalog),
    source: "cache",
    lastCheckedAtMs: null,
    lastUpdatedAtMs: null,
    cachedVariantKeys: [],
    cachedThumbKeys: [],
    cacheBytes: 0,
    cacheDir: "/home/user/.local/share/app.morvane.desktop/device-frames",
  });
  const made = (deviceId: string, variantId: string, kind: string) => `${options.madeDir}/${deviceId}/${variantId}/${kind}.png`;
  Object.assign(host.replies, {
    mockup_get_catalog: catalog,
    mockup_sync_catalog: () => ({ status: "notModified", manifestVersion: options.catalog.manifestVersion, error: null, catalog: catalog() }),
    mockup_ensure_device_assets: (args: any) => ({
      deviceId: args.deviceId,
      variantId: args.variantId,
      framePath: args.includeThumbOnly ? null : made(args.deviceId, args.variantId, "frame"),
      maskPath: args.includeThumbOnly ? null : made(args.deviceId, args.variantId, "mask"),
      thumbPath: made(args.deviceId, args.variantId, "thumb"),
      cached: !args.includeThumbOnly,
    }),
    probe_images: (args: any) =>
      args.paths.map((path: string) => {
        const f = options.files.find((x) => x.path === path);
        return f
          ? { path, name: f.name, sizeBytes: f.sizeBytes, width: f.width, height: f.height, format: f.format, pages: 1, bitDepth: 8, hasAlpha: f.format === "png", error: null }
          : { path, name: path.split("/").pop(), sizeBytes: 0, width: 0, height: 0, format: null, pages: 0, bitDepth: 0, hasAlpha: false, error: `cannot read ${path}` };
      }),
    mockup_export: (args: any) => ({ output: args.request.output, width: 1920, height: 1440, bytesOut: 845_312, format: args.request.format, elapsedMs: 310 }),
    mockup_copy: () => null,
    reveal_in_finder: () => null,
  });
}

// ---- made pictures ----

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(data: Uint8Array): number {
  let c = 0xffffffff;
  for (const byte of data) c = CRC_TABLE[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An 8-bit RGBA PNG of `width` × `height` whose pixels `pixel` gives. */
export function encodePng(width: number, height: number, pixel: (x: number, y: number) => Rgba): Buffer {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    raw[row] = 0; // no filter
    for (let x = 0; x < width; x++) {
      const [r, g, b, a] = pixel(x, y);
      raw.set([r, g, b, a], row + 1 + x * 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(raw)), chunk("IEND", new Uint8Array())]);
}

/** Whether (x, y) lies inside the rounded rectangle (pixel centres). */
function inRounded(x: number, y: number, rx: number, ry: number, w: number, h: number, r: number): boolean {
  const px = x + 0.5;
  const py = y + 0.5;
  if (px < rx || py < ry || px > rx + w || py > ry + h) return false;
  const cx = Math.min(Math.max(px, rx + r), rx + w - r);
  const cy = Math.min(Math.max(py, ry + r), ry + h - r);
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
}

const CLEAR: Rgba = [0, 0, 0, 0];
const ISLAND: Rgba = [8, 8, 10, 255];

/** The device body in the variant's colour around a transparent screen opening (a phone has an island in it). */
function framePng(d: MadeDevice, body: Rgba): Buffer {
  const { width: W, height: H } = d.frame;
  const s = d.screen;
  const island = d.topInset > 0 ? { x: W / 2 - W * 0.16, y: s.y + d.topInset * 0.25, w: W * 0.32, h: d.topInset * 0.55 } : null;
  return encodePng(W, H, (x, y) => {
    if (!inRounded(x, y, 0, 0, W, H, d.radius)) return CLEAR;
    if (island && inRounded(x, y, island.x, island.y, island.w, island.h, island.h / 2)) return ISLAND;
    return inRounded(x, y, s.x, s.y, s.width, s.height, d.screenRadius) ? CLEAR : body;
  });
}

/** White where the screen shows, black elsewhere (the back end reads the mask's grey). */
function maskPng(d: MadeDevice): Buffer {
  const s = d.screen;
  return encodePng(d.frame.width, d.frame.height, (x, y) =>
    inRounded(x, y, s.x, s.y, s.width, s.height, d.screenRadius) ? [255, 255, 255, 255] : [0, 0, 0, 255],
  );
}

function thumbPng(d: MadeDevice, body: Rgba): Buffer {
  const k = 96 / Math.max(d.frame.width, d.frame.height);
  const w = Math.round(d.frame.width * k);
  const h = Math.round(d.frame.height * k);
  return encodePng(w, h, (x, y) => (inRounded(x, y, 0, 0, w, h, d.radius * k) ? body : CLEAR));
}

/** The made pictures by their paths, encoded once per device. */
export function madePictures(devices: readonly MadeDevice[] = [PHONE, LAPTOP]): Map<string, Buffer> {
  const pictures = new Map<string, Buffer>();
  for (const d of devices) {
    const mask = maskPng(d);
    for (const v of d.variants) {
      pictures.set(madePath(d.id, v.id, "frame"), framePng(d, v.body));
      pictures.set(madePath(d.id, v.id, "mask"), mask);
      pictures.set(madePath(d.id, v.id, "thumb"), thumbPng(d, v.body));
    }
  }
  return pictures;
}

/**
 * The asset origin as the host's asset scheme answers it, with the CORS header: the made pictures
 * by their paths, any other path from disk.
 */
export async function serveMockupAssets(context: BrowserContext, assetOrigin: string, devices?: readonly MadeDevice[]): Promise<void> {
  const pictures = madePictures(devices);
  const headers = { "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" };
  await context.route(`${assetOrigin}/**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
    const picture = pictures.get(path);
    if (picture) await route.fulfill({ body: picture, contentType: "image/png", headers });
    else await route.fulfill({ path, headers });
  });
}
