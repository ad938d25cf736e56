// The mockup screen's reading of the device catalog: recommendation with the built-in snapshot,
// builds without a frame host, turned variants, paired orientations, the picker's rows, swatches,
// the orientation button, the notch rule and the once-per-key asset requests.
import { describe, expect, it } from "vitest";
import {
  OncePerKey, assetOutcome, categoryOfSelection, defaultScreenFitForCategory, effectiveVariantForSelection, filterDeviceRows,
  findDeviceAndVariant, findPairedOrientationVariant, hasNotch, isDeviceRotatable, listCategoryRasterDevices, manifestOf,
  orientationToggle, pickBestDeviceInCategory, pickInitialDeviceForImage, reconcileSelection, recommendDevicesForImage, rowMark,
  swatchVariants, thumbnailKeysToRequest, type DeviceRow,
} from "@/tools/mockup/mockup-devices";
import { DEFAULT_DEVICE, FRAMELESS_DEVICE, type RasterSelection } from "@/tools/mockup/mockup-tables";
import { bare, catalogOf, device, hosted, manifestWith, variant } from "./mockup-fixtures";

const raster = (deviceId: string, variantId: string, rotated = false): RasterSelection => ({ kind: "raster", deviceId, variantId, rotated });

describe("device recommendation with the built-in snapshot", () => {
  it.each([
    // The exact screen of the iPhone 16 still loses to the featured Pro Max by the 0.05 bonus.
    { size: [1179, 2556], pick: raster("apple-iphone-18-pro-max", "black"), fit: "cover" },
    { size: [2880, 1800], pick: raster("apple-macbook-air-m5-15", "midnight"), fit: "window" },
    { size: [1000, 1000], pick: raster("apple-ipad-pro-13-m4-m5", "silver"), fit: "cover" },
    // Unknown sizes count as 9:19.5.
    { size: [null, null], pick: raster("apple-iphone-18-pro-max", "black"), fit: "cover" },
    { size: [0, 2556], pick: raster("apple-iphone-18-pro-max", "black"), fit: "cover" },
  ])("$size gives $pick.deviceId with fit $fit", ({ size: [w, h], pick, fit }) => {
    const selection = pickInitialDeviceForImage(hosted, w, h);
    expect(selection).toEqual(pick);
    expect(defaultScreenFitForCategory(categoryOfSelection(hosted, selection))).toBe(fit);
  });

  it("treats an unknown size exactly as a 9:19.5 screenshot", () => {
    const scores = (w: number | null, h: number | null) => recommendDevicesForImage(hosted, w, h).map((r) => [r.device.id, r.variant.id, r.rotated, r.score]);
    expect(scores(null, null)).toEqual(scores(900, 1950));
  });

  it("turns a rotatable phone without landscape variants for a landscape screenshot on the Phone tab", () => {
    expect(pickBestDeviceInCategory(hosted, "phone", 2880, 1800)).toEqual(raster("apple-iphone-duo", "night-sky", true));
    // The open Duo has landscape frames with portrait screens and may not turn: it pays the penalty.
    const open = recommendDevicesForImage(hosted, 2880, 1800, "phone").find((r) => r.device.id === "apple-iphone-duo-open")!;
    expect(open.rotated).toBe(false);
    expect(open.score).toBeGreaterThan(0.45);
  });

  it("gives the shells for the browser and no-frame tabs, and the default device for an empty category", () => {
    expect(pickBestDeviceInCategory(hosted, "browser", 100, 100)).toEqual(DEFAULT_DEVICE);
    expect(pickBestDeviceInCategory(hosted, "none", 100, 100)).toEqual({ ...FRAMELESS_DEVICE, showBorder: false, cornerRadius: 12 });
    expect(pickBestDeviceInCategory(manifestWith([]), "tablet", 100, 100)).toEqual(DEFAULT_DEVICE);
    expect(pickInitialDeviceForImage(manifestWith([]), 100, 100)).toEqual(DEFAULT_DEVICE);
  });

  it("breaks equal scores by sort order, then catalog order, and keeps the first try of a device on a tie", () => {
    const twin = (id: string, sortOrder: number) => device(id, [variant("a"), variant("b")], { sortOrder });
    const manifest = manifestWith([twin("late", 20), twin("early", 10), twin("early-too", 10)]);
    const ranked = recommendDevicesForImage(manifest, 80, 180);
    expect(ranked.map((r) => r.device.id)).toEqual(["early", "early-too", "late"]);
    expect(ranked[0]!.variant.id).toBe("a");
    expect(ranked[0]!.score).toBeCloseTo(0, 9);
  });

  it("never tries a device turned when it has both orientations", () => {
    const both = device("both", [variant("p"), variant("l", { orientation: "landscape", screen: { x: 0, y: 0, width: 80, height: 80 } })]);
    const [best] = recommendDevicesForImage(manifestWith([both]), 2000, 1000);
    // Turned, the portrait variant would fit 2:1 far better; it is not tried.
    expect(best!.rotated).toBe(false);
  });
});

describe("a build without a frame host", () => {
  it("recommends no raster device: a screenshot gets the default browser shell on every tab", () => {
    expect(recommendDevicesForImage(bare, 1179, 2556)).toEqual([]);
    expect(pickInitialDeviceForImage(bare, 1179, 2556)).toEqual(DEFAULT_DEVICE);
    expect(pickBestDeviceInCategory(bare, "phone", 1179, 2556)).toEqual(DEFAULT_DEVICE);
  });

  it("still lists the devices, marked as not available unless already cached", () => {
    const rows = listCategoryRasterDevices(bare, "laptop", 2880, 1800);
    expect(rows).toHaveLength(3);
    const marks = { current: null, loadingKeys: new Set<string>(), cachedKeys: new Set([rows[1]!.key]) };
    expect(rows.map((row) => rowMark(bare, row, marks))).toEqual(["unavailable", "cached", "unavailable"]);
    expect(rows.map((row) => rowMark(hosted, row, marks))).toEqual(["download", "cached", "download"]);
  });

  it("reads a missing or malformed catalog as empty", () => {
    expect(manifestOf(null).devices).toEqual([]);
    expect(manifestOf(catalogOf({ devices: "nope", assetsBaseUrl: 3 }))).toEqual({ manifestVersion: "", assetsBaseUrl: "", devices: [] });
  });
});

describe("variants", () => {
  const v = variant("v", {
    frameSize: { width: 100, height: 200 },
    screen: { x: 10, y: 20, width: 70, height: 150 },
    safeInsets: { top: 5, right: 1, bottom: 2, left: 3 },
  });

  it("turns a variant a quarter counter-clockwise", () => {
    expect(effectiveVariantForSelection(v, false)).toBe(v);
    const turned = effectiveVariantForSelection(v, true);
    expect(turned.orientation).toBe("landscape");
    expect(turned.frameSize).toEqual({ width: 200, height: 100 });
    expect(turned.screen).toEqual({ x: 20, y: 20, width: 150, height: 70 });
    expect(turned.safeInsets).toEqual({ top: 1, right: 2, bottom: 3, left: 5 });
    // Turning back and forth is the identity on the rectangle.
    const twice = effectiveVariantForSelection(effectiveVariantForSelection(turned, true), true);
    expect(effectiveVariantForSelection(twice, true).screen).toEqual(v.screen);
  });

  it("keeps the turned screen inside the frame, and insets absent", () => {
    const wide = variant("w", { frameSize: { width: 100, height: 200 }, screen: { x: 40, y: 0, width: 90, height: 50 } });
    const turned = effectiveVariantForSelection(wide, true);
    expect(turned.screen.y).toBe(0);
    expect(turned.safeInsets).toBeNull();
  });

  it.each([
    { patch: { category: "phone" }, rotatable: true },
    { patch: { category: "tablet", rotatable: true }, rotatable: true },
    { patch: { category: "phone", rotatable: false }, rotatable: false },
    { patch: { category: "laptop", rotatable: true }, rotatable: false },
  ])("rotatable $patch → $rotatable", ({ patch, rotatable }) => {
    expect(isDeviceRotatable(device("d", [v], patch))).toBe(rotatable);
  });

  it("pairs a variant with the other orientation, preferring the same name without regard to case", () => {
    const d = device("d", [
      variant("black-p", { displayName: "Black" }),
      variant("white-l", { displayName: "White", orientation: "landscape" }),
      variant("black-l", { displayName: "BLACK", orientation: "landscape" }),
      variant("white-p", { displayName: "White" }),
    ]);
    expect(findPairedOrientationVariant(d, d.variants[0]!)!.id).toBe("black-l");
    expect(findPairedOrientationVariant(d, d.variants[1]!)!.id).toBe("white-p");
    const pink = variant("pink", { displayName: "Pink" });
    expect(findPairedOrientationVariant(device("e", [pink, variant("x", { orientation: "landscape" })]), pink)!.id).toBe("x");
    expect(findPairedOrientationVariant(device("f", [pink]), pink)).toBeNull();
  });

  it("finds a variant, falling back to the device's first, and the slot takes the shown variant", () => {
    expect(findDeviceAndVariant(hosted, "apple-iphone-16", "pink")!.variant.id).toBe("pink");
    expect(findDeviceAndVariant(hosted, "apple-iphone-16", "gone")!.variant.id).toBe("black");
    expect(findDeviceAndVariant(hosted, "no-such-device", "black")).toBeNull();
    expect(findDeviceAndVariant(manifestWith([device("empty", [])]), "empty", "a")).toBeNull();

    expect(reconcileSelection(hosted, raster("apple-iphone-16", "gone", true))).toEqual(raster("apple-iphone-16", "black", true));
    const kept = raster("apple-iphone-16", "pink");
    expect(reconcileSelection(hosted, kept)).toBe(kept);
    expect(reconcileSelection(hosted, DEFAULT_DEVICE)).toBe(DEFAULT_DEVICE);
  });

  it.each([
    { selection: DEFAULT_DEVICE, category: "browser" },
    { selection: FRAMELESS_DEVICE, category: "none" },
    { selection: raster("apple-macbook-pro-m5-14", "silver"), category: "laptop" },
    { selection: raster("apple-ipad-pro-11-m4-m5", "silver"), category: "tablet" },
    { selection: raster("left-the-catalog", "x"), category: "phone" },
  ])("category of $selection.kind $category", ({ selection, category }) => {
    expect(categoryOfSelection(hosted, selection)).toBe(category);
  });
});

describe("the device picker", () => {
  it("lists a category by sort order with the variant of the screenshot's orientation, turned where needed", () => {
    const landscape = listCategoryRasterDevices(hosted, "phone", 2880, 1800);
    expect(landscape.map((r) => r.device.id)).toEqual([
      "apple-iphone-18-pro-max", "apple-iphone-duo", "apple-iphone-duo-inner", "apple-iphone-duo-open",
      "apple-iphone-17-pro", "apple-iphone-16-pro", "apple-iphone-16", "google-pixel-9-pro",
    ]);
    const byId = (rows: DeviceRow[], id: string) => rows.find((r) => r.device.id === id)!;
    expect(byId(landscape, "apple-iphone-18-pro-max")).toMatchObject({ rotated: true, screenLabel: "2868×1320", variantCount: 4 });
    expect(byId(landscape, "apple-iphone-duo-open")).toMatchObject({ rotated: false, screenLabel: "1398×2034" });

    const portrait = listCategoryRasterDevices(hosted, "phone", 1179, 2556);
    expect(byId(portrait, "apple-iphone-16")).toMatchObject({ rotated: false, screenLabel: "1179×2556", key: "apple-iphone-16/black" });
    // Without a portrait variant the open Duo shows its first (landscape) one, unturned: it may not turn.
    expect(byId(portrait, "apple-iphone-duo-open")).toMatchObject({ rotated: false, key: "apple-iphone-duo-open/night-sky" });
  });

  it.each([
    { search: "pixel", ids: ["google-pixel-9-pro"] },
    { search: "  GOOGLE ", ids: ["google-pixel-9-pro"] },
    { search: "star white", ids: ["apple-iphone-duo", "apple-iphone-duo-inner", "apple-iphone-duo-open"] },
    { search: "", count: 8 },
    { search: "nokia", ids: [] },
  ])("search $search", ({ search, ids, count }) => {
    const rows = filterDeviceRows(listCategoryRasterDevices(hosted, "phone", 1, 2), search);
    if (ids) expect(rows.map((r) => r.device.id)).toEqual(ids);
    else expect(rows).toHaveLength(count!);
  });

  it("marks rows: loading before current before cached before download", () => {
    const [row] = listCategoryRasterDevices(hosted, "phone", 1, 2);
    const key = row!.key;
    const mark = (loading: boolean, current: boolean, cached: boolean) =>
      rowMark(hosted, row!, {
        current: current ? raster(row!.device.id, "burgundy") : null,
        loadingKeys: new Set(loading ? [key] : []),
        cachedKeys: new Set(cached ? [key] : []),
      });
    expect([mark(true, true, true), mark(false, true, true), mark(false, false, true), mark(false, false, false)]).toEqual([
      "loading", "current", "cached", "download",
    ]);
  });

  it("offers swatches of the current orientation only when there are two or more", () => {
    const [pro] = hosted.devices;
    expect(swatchVariants(pro!, pro!.variants[0]!).map((s) => s.color)).toEqual(["#282628", "#44272C", "#7A869A", "#E8E8E8"]);
    const mini = hosted.devices.find((d) => d.id === "apple-ipad-mini-8-3-a17-pro")!;
    expect(swatchVariants(mini, mini.variants[0]!)).toEqual([]);
    const mixed = device("m", [variant("a", { hexColor: "" }), variant("b"), variant("c", { orientation: "landscape" })]);
    expect(swatchVariants(mixed, mixed.variants[0]!).map((s) => [s.variant.id, s.color])).toEqual([["a", "#71717A"], ["b", "#111111"]]);
    expect(swatchVariants(mixed, mixed.variants[2]!)).toEqual([]);
  });

  it("switches orientation by the paired variant, else by turning, else not at all", () => {
    const paired = device("p", [variant("p", { displayName: "Blue" }), variant("l", { displayName: "Blue", orientation: "landscape" })]);
    expect(orientationToggle(paired, raster("p", "p", true))).toEqual({ selection: raster("p", "l", false), target: "landscape" });

    const phone = hosted.devices.find((d) => d.id === "apple-iphone-16")!;
    const turned = orientationToggle(phone, raster("apple-iphone-16", "teal"))!;
    expect(turned).toEqual({ selection: raster("apple-iphone-16", "teal", true), target: "landscape" });
    expect(orientationToggle(phone, turned.selection)).toEqual({ selection: raster("apple-iphone-16", "teal", false), target: "portrait" });

    const open = hosted.devices.find((d) => d.id === "apple-iphone-duo-open")!;
    expect(orientationToggle(open, raster(open.id, "night-sky"))).toBeNull();
    const laptop = hosted.devices.find((d) => d.id === "apple-macbook-air-m5-13")!;
    expect(orientationToggle(laptop, raster(laptop.id, "silver"))).toBeNull();
  });

  it.each([
    { name: "catalog inset, frame not loaded", insets: { top: 151, right: 0, bottom: 0, left: 0 }, rotated: false, loaded: false, detected: null, notch: true },
    { name: "turned: the top inset is the old right", insets: { top: 151, right: 0, bottom: 0, left: 0 }, rotated: true, loaded: true, detected: null, notch: false },
    { name: "no insets, frame analysis finds one", insets: null, rotated: false, loaded: true, detected: 40, notch: true },
    { name: "no insets, frame analysis finds none", insets: null, rotated: false, loaded: true, detected: 0, notch: false },
    { name: "no insets before loading, a phone", insets: null, rotated: false, loaded: false, detected: null, notch: false },
  ])("avoid notch: $name", ({ insets, rotated, loaded, detected, notch }) => {
    const v = variant("v", { safeInsets: insets });
    expect(hasNotch(device("d", [v]), v, rotated, { loaded, detectedTopInset: detected })).toBe(notch);
  });

  it("offers avoid notch for a laptop without inset data before its frame loads", () => {
    const v = variant("v", { orientation: "landscape" });
    expect(hasNotch(device("d", [v], { category: "laptop" }), v, false, { loaded: false, detectedTopInset: null })).toBe(true);
  });
});

describe("asset requests", () => {
  it("asks each key once, and again after a failure released it", () => {
    const once = new OncePerKey();
    expect([once.claim("a/1"), once.claim("a/1"), once.claim("a/2")]).toEqual([true, false, true]);
    once.release("a/1");
    expect([once.claim("a/1"), once.claim("a/1")]).toEqual([true, false]);
  });

  it("asks for the thumbnails of the picker's first 24 rows, once", () => {
    const rows = Array.from({ length: 30 }, (_, i) => ({ key: `d${i}/v` }) as DeviceRow);
    const thumbs = new OncePerKey();
    thumbs.claim("d3/v");
    const first = thumbnailKeysToRequest(rows, thumbs).map((r) => r.key);
    expect(first).toHaveLength(23);
    expect(first).not.toContain("d3/v");
    expect(first).not.toContain("d24/v");
    expect(thumbnailKeysToRequest(rows, thumbs)).toEqual([]);
  });

  it("needs both a frame and a mask path to draw a device", () => {
    expect(assetOutcome({ framePath: "/f.webp", maskPath: "/m.webp", thumbPath: "" })).toEqual({ kind: "ready", framePath: "/f.webp", maskPath: "/m.webp", thumbPath: null });
    expect(assetOutcome({ framePath: "/f.webp", maskPath: null, thumbPath: "/t.webp" })).toEqual({ kind: "unavailable" });
    expect(assetOutcome({ framePath: null, maskPath: null, thumbPath: null })).toEqual({ kind: "unavailable" });
  });
});
