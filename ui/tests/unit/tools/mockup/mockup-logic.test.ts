// The mockup screen's workspace rules: first screenshots, drops, device and category choices,
// templates, the screenshot's transparency look, framing and presets, the export and copy
// requests with their output names, the stage's drag, scale and pan maths, and the spin a device
// shows when it changes orientation.
import { describe, expect, it } from "vitest";
import {
  addScreenshot, addScreenshots, applyPositionPreset, applyScreenshotLook, buildCopyRequest, buildExportRequest, buildMockupOutputPath,
  canCopy, canExport, canvasDimensionsForPreset, chooseCategory, chooseDevice, chooseTemplate, clearSlots, cornerScale, dragOffset,
  framingDiffersFromDefault, hasCustomFraming, initialWorkspaceState, matchPositionPreset, panFromDrag, previewLongSide, reconcileSlotDevices, resetFraming,
  backgroundImagePaths, orientationSpin, resetWorkspace, resolveEffectiveScreenBackground, stepSpin, setCompositionMode, setFramelessStyle, setScreenFit, setWindowStyle, shellSelection, stageCanvasSize, placeDeviceBox,
  toggleSlotSelection, transparencyLookOf, type MockupSlot, type MockupWorkspaceState,
} from "@/tools/mockup/mockup-logic";
import {
  DEFAULT_CANVAS_BACKGROUND, DEFAULT_DEVICE, DEFAULT_PLACEMENT, DEFAULT_SCREEN_BACKGROUND, multiTemplateById,
  type MockupBackgroundConfig, type MockupDeviceSelection,
} from "@/tools/mockup/mockup-tables";
import { bare, hosted, shot } from "./mockup-fixtures";

const raster = (deviceId: string, variantId: string, rotated = false): MockupDeviceSelection => ({ kind: "raster", deviceId, variantId, rotated });
const slot = (state: MockupWorkspaceState, id: string) => state.slots.find((s) => s.id === id)!;
const items = (state: MockupWorkspaceState) => state.slots.map((s) => s.item?.name ?? null);
const start = (w = 1179, h = 2556, name = "shot.png") => addScreenshot(initialWorkspaceState(), hosted, shot(name, w, h));
const multi = (templateId: string, state = start()) => chooseTemplate(setCompositionMode(state, hosted, "multi"), hosted, templateId);

describe("the first screenshot", () => {
  it("makes slot-1 with the recommended device and its category's screen fit, in single mode, nothing selected", () => {
    const state = start(2880, 1800);
    expect(state.mode).toBe("single");
    expect(state.selectedSlotId).toBeNull();
    expect(state.slots).toHaveLength(1);
    expect(state.slots[0]).toMatchObject({
      id: "slot-1", device: raster("apple-macbook-air-m5-15", "midnight"), screenFit: "window", ...DEFAULT_PLACEMENT, zIndex: 0,
    });
    expect(state.rememberedDevices).toEqual({ laptop: raster("apple-macbook-air-m5-15", "midnight") });
  });

  it("gets the default browser shell in a build without a frame host", () => {
    const state = addScreenshot(initialWorkspaceState(), bare, shot("a.png", 1179, 2556));
    expect(state.slots[0]).toMatchObject({ device: DEFAULT_DEVICE, screenFit: "cover" });
    expect(state.rememberedDevices).toEqual({ browser: DEFAULT_DEVICE });
  });
});

describe("category tabs", () => {
  it("turns a phone on the Phone tab for a landscape screenshot, with the cover fit", () => {
    const state = chooseCategory(start(2880, 1800), hosted, "slot-1", "phone");
    expect(state.slots[0]).toMatchObject({ device: raster("apple-iphone-duo", "night-sky", true), screenFit: "cover" });
  });

  it("restores the device last used in each category", () => {
    let state = start();
    const phone = state.slots[0]!.device;
    state = chooseCategory(state, hosted, "slot-1", "browser");
    expect(state.slots[0]!.device).toEqual(DEFAULT_DEVICE);
    state = chooseDevice(state, hosted, "slot-1", shellSelection(state.slots[0]!.device, "chrome-dark"));
    state = chooseDevice(state, hosted, "slot-1", raster("google-pixel-9-pro", "hazel"));
    state = chooseCategory(state, hosted, "slot-1", "browser");
    expect(state.slots[0]!.device).toMatchObject({ kind: "procedural", shell: "chrome-dark" });
    state = chooseCategory(state, hosted, "slot-1", "phone");
    expect(state.slots[0]!.device).toEqual(raster("google-pixel-9-pro", "hazel"));
    expect(phone).not.toEqual(state.slots[0]!.device);
  });

  it("follows the category's screen fit unless the user picked one", () => {
    let state = chooseCategory(start(), hosted, "slot-1", "laptop");
    expect(state.slots[0]!.screenFit).toBe("window");
    state = setScreenFit(state, "slot-1", "contain");
    state = chooseCategory(state, hosted, "slot-1", "phone");
    expect(state.slots[0]!.screenFit).toBe("contain");
  });

  it("gives a frameless card radius 0 for a screenshot with transparent corners", () => {
    let state = start();
    state = applyScreenshotLook(state, state.slots[0]!.item!.id, { corners: true, margin: false });
    state = chooseCategory(state, hosted, "slot-1", "none");
    expect(state.slots[0]!.device).toEqual({ kind: "procedural", shell: "card-plain", addressBarText: "", cornerRadius: 0, showBorder: false });
  });

  it("moves a slot whose variant left the catalog onto the variant the preview shows", () => {
    const state = chooseDevice(start(), hosted, "slot-1", raster("apple-iphone-16", "discontinued", true));
    expect(reconcileSlotDevices(state, hosted).slots[0]!.device).toEqual(raster("apple-iphone-16", "black", true));
    const current = chooseDevice(state, hosted, "slot-1", raster("apple-iphone-16", "teal"));
    expect(reconcileSlotDevices(current, hosted)).toBe(current);
  });

  it("leaves a card's radius alone once the user styled it", () => {
    let state = chooseCategory(start(), hosted, "slot-1", "none");
    const id = state.slots[0]!.item!.id;
    expect(applyScreenshotLook(state, id, { corners: true, margin: false }).slots[0]!.device).toMatchObject({ cornerRadius: 0 });
    state = setFramelessStyle(state, "slot-1", { showBorder: true });
    expect(applyScreenshotLook(state, id, { corners: true, margin: false }).slots[0]!.device).toMatchObject({ cornerRadius: 12, showBorder: true });
  });

  it("keeps a shell's text, radius and border when switching shells, and starts fresh after a raster device", () => {
    const custom: MockupDeviceSelection = { kind: "procedural", shell: "safari-dark", addressBarText: "example.org", cornerRadius: 20, showBorder: false };
    expect(shellSelection(custom, "minimal-light")).toEqual({ ...custom, shell: "minimal-light" });
    expect(shellSelection(raster("x", "y"), "chrome-light")).toEqual({ ...DEFAULT_DEVICE, shell: "chrome-light" });
  });
});

describe("adding screenshots", () => {
  const three = () => [shot("one.png", 1, 2), shot("two.png", 1, 2), shot("three.png", 1, 2)];

  it("uses only the first accepted file on a one-slot composition", () => {
    const state = addScreenshots(start(), hosted, [shot("notes.gif", 1, 2), ...three()]);
    expect(items(state)).toEqual(["one.png"]);
    expect(slot(state, "slot-1").item!.format).toBe("png");
  });

  it("fills the empty slots of a three-slot template in order", () => {
    const empty = clearSlots(multi("trio-phone-hero"));
    const state = addScreenshots(setCompositionMode(chooseTemplate(empty, hosted, "trio-phone-hero"), hosted, "multi"), hosted, three());
    expect(items(state)).toEqual(["one.png", "two.png", "three.png"]);
    // The last one placed is selected in multi mode.
    expect(state.selectedSlotId).toBe("slot-3");
  });

  it("puts one file into a named slot and resets its pan", () => {
    let state = multi("trio-phone-hero");
    state = { ...state, slots: state.slots.map((s) => ({ ...s, screenPanX: 0.4, screenPanY: -0.3 })) };
    state = addScreenshots(state, hosted, three(), "slot-1");
    expect(items(state)).toEqual(["one.png", null, null]);
    expect(slot(state, "slot-1")).toMatchObject({ screenPanX: 0, screenPanY: 0 });
    expect(slot(state, "slot-2").screenPanX).toBe(0.4);
  });

  it("replaces the selected slot's image once every slot has one, else the first", () => {
    let state = addScreenshots(multi("duo-phone-side"), hosted, [shot("b.png", 1, 2)]);
    expect(items(state)).toEqual(["shot.png", "b.png"]);
    expect(state.selectedSlotId).toBe("slot-2");
    state = addScreenshot(toggleSlotSelection(state, "slot-2"), hosted, shot("c.png", 1, 2));
    expect(items(state)).toEqual(["c.png", "b.png"]);
    state = addScreenshot(toggleSlotSelection(state, "slot-2"), hosted, shot("d.png", 1, 2));
    expect(items(state)).toEqual(["c.png", "d.png"]);
  });

  it("reads the 32 × 32 look: corners, then margin, all below alpha 200", () => {
    const pixels = (clear: [number, number][]) => {
      const data = new Uint8ClampedArray(32 * 32 * 4).fill(255);
      for (const [x, y] of clear) data[(y * 32 + x) * 4 + 3] = 199;
      return data;
    };
    const corners: [number, number][] = [[0, 0], [31, 0], [0, 31], [31, 31]];
    const edges: [number, number][] = [[16, 0], [16, 31], [0, 16], [31, 16]];
    expect(transparencyLookOf(pixels([]))).toEqual({ corners: false, margin: false });
    expect(transparencyLookOf(pixels(corners.slice(0, 3)))).toEqual({ corners: false, margin: false });
    expect(transparencyLookOf(pixels(corners))).toEqual({ corners: true, margin: false });
    expect(transparencyLookOf(pixels([...corners, ...edges]))).toEqual({ corners: true, margin: true });
    // A margin needs the corners too.
    expect(transparencyLookOf(pixels(edges))).toEqual({ corners: false, margin: false });
  });

  it("sets the window style from the look unless the user set it", () => {
    const state = start();
    const id = state.slots[0]!.item!.id;
    expect(applyScreenshotLook(state, id, { corners: true, margin: true }).slots[0]).toMatchObject({ screenWindowRadius: 0, screenWindowShadow: false });
    expect(applyScreenshotLook(state, id, { corners: false, margin: false }).slots[0]).toMatchObject({ screenWindowRadius: 12, screenWindowShadow: true });
    const locked = setWindowStyle(state, "slot-1", { screenWindowRadius: 20 });
    expect(applyScreenshotLook(locked, id, { corners: true, margin: true }).slots[0]).toMatchObject({ screenWindowRadius: 20, screenWindowShadow: true });
  });
});

describe("multi-device templates", () => {
  it("keep the images, change devices to the preferred categories and take the template's placements", () => {
    let state = addScreenshot(multi("duo-phone-overlap"), hosted, shot("two.png", 2880, 1800));
    const phone = slot(state, "slot-1").device;
    state = chooseTemplate(state, hosted, "trio-responsive");
    expect(items(state)).toEqual(["shot.png", "two.png", null]);
    // Each device is the best of its category for the slot's own screenshot (none for slot-3).
    expect(state.slots.map((s) => [s.device, s.screenFit])).toEqual([
      [raster("apple-macbook-air-m5-13", "midnight"), "window"],
      [raster("apple-ipad-pro-11-m4-m5", "silver", true), "cover"],
      [raster("apple-iphone-18-pro-max", "black"), "cover"],
    ]);
    const { category: _c, ...placement } = multiTemplateById("trio-responsive").slots[1]!;
    expect(slot(state, "slot-2")).toMatchObject(placement);

    // A slot keeps its device while the category stays.
    state = chooseDevice(state, hosted, "slot-1", raster("apple-macbook-pro-m5-14", "space-black"));
    state = chooseTemplate(state, hosted, "laptop-phone-right");
    expect(state.slots.map((s) => s.device)).toEqual([raster("apple-macbook-pro-m5-14", "space-black"), raster("apple-iphone-duo", "night-sky", true)]);
    expect(chooseTemplate(start(), hosted, "duo-phone-fan").slots[0]!.device).toEqual(phone);
  });

  it("give a slot back the image it last showed when a template brings it back", () => {
    let state = addScreenshots(multi("trio-phone-hero"), hosted, [shot("two.png", 1, 2), shot("three.png", 1, 2)]);
    expect(items(state)).toEqual(["shot.png", "two.png", "three.png"]);
    state = chooseTemplate(state, hosted, "duo-phone-side");
    expect(items(state)).toEqual(["shot.png", "two.png"]);
    state = chooseTemplate(state, hosted, "trio-phone-cascade");
    expect(items(state)).toEqual(["shot.png", "two.png", "three.png"]);
  });

  it("keep a user's screen fit and a selection that still exists", () => {
    let state = setScreenFit(multi("trio-phone-hero"), "slot-1", "stretch");
    state = toggleSlotSelection(state, "slot-2");
    state = chooseTemplate(state, hosted, "laptop-phone-left");
    expect(slot(state, "slot-1").screenFit).toBe("stretch");
    expect(state.selectedSlotId).toBe("slot-2");
    state = chooseTemplate(toggleSlotSelection(chooseTemplate(state, hosted, "trio-phone-hero"), "slot-3"), hosted, "duo-phone-side");
    expect(state.selectedSlotId).toBeNull();
  });

  it("count an unknown id as the first template, and leaving multi mode keeps slot-1 at the default placement", () => {
    const state = chooseTemplate(start(), hosted, "no-such-template");
    expect(state.slots.map((s) => s.offsetX)).toEqual([-0.2, 0.2]);
    const single = setCompositionMode(state, hosted, "single");
    expect(single.slots).toHaveLength(1);
    expect(single.slots[0]).toMatchObject({ id: "slot-1", ...DEFAULT_PLACEMENT, zIndex: 0 });
  });
});

describe("framing", () => {
  const place = (patch: Partial<MockupSlot> = {}) => ({ ...DEFAULT_PLACEMENT, screenPanX: 0, screenPanY: 0, ...patch });

  it.each([
    { patch: {}, custom: false },
    { patch: { offsetX: 0.0019, offsetY: -0.0019, rotationDeg: 0.049, deviceScale: 0.8049, screenPanX: 0.0019 }, custom: false },
    { patch: { offsetX: 0.0021 }, custom: true },
    { patch: { offsetY: -0.0021 }, custom: true },
    { patch: { rotationDeg: -0.051 }, custom: true },
    { patch: { deviceScale: 0.7949 }, custom: true },
    { patch: { screenPanY: 0.0021 }, custom: true },
  ])("custom framing $patch → $custom", ({ patch, custom }) => {
    expect(hasCustomFraming(place(patch))).toBe(custom);
  });

  it.each([
    { patch: { deviceScale: 1.08, offsetX: 0.16, offsetY: 0.16, rotationDeg: -4 }, preset: "corner" },
    { patch: { deviceScale: 1.099, offsetX: 0.174, offsetY: 0.146, rotationDeg: -4.49 }, preset: "corner" },
    { patch: { deviceScale: 1.08, offsetX: 0.176, offsetY: 0.16, rotationDeg: -4 }, preset: null },
    { patch: { deviceScale: 1.101, offsetX: 0.16, offsetY: 0.16, rotationDeg: -4 }, preset: null },
    { patch: { deviceScale: 1.08, offsetX: 0.16, offsetY: 0.16, rotationDeg: -4.51 }, preset: null },
    { patch: {}, preset: "center" },
    { patch: { deviceScale: 0.9, offsetX: -0.21 }, preset: "left" },
  ])("position preset of $patch → $preset", ({ patch, preset }) => {
    expect(matchPositionPreset(place(patch))).toBe(preset);
  });

  it("applies a position preset and offers Reset until the framing is back at the default", () => {
    let state = applyPositionPreset(start(), "slot-1", "corner");
    expect(state.slots[0]).toMatchObject({ deviceScale: 1.08, offsetX: 0.16, offsetY: 0.16, rotationDeg: -4 });
    expect(framingDiffersFromDefault(state)).toBe(true);
    state = resetFraming({ ...state, slots: [{ ...state.slots[0]!, screenPanX: 0.5 }] });
    expect(state.slots[0]).toMatchObject({ ...DEFAULT_PLACEMENT, screenPanX: 0 });
    expect(framingDiffersFromDefault(state)).toBe(false);
  });

  it("compares multi slots with their template's placements", () => {
    const state = multi("duo-phone-fan");
    expect(framingDiffersFromDefault(state)).toBe(false);
    const moved = (patch: Partial<MockupSlot>) => ({ ...state, slots: [state.slots[0]!, { ...state.slots[1]!, ...patch }] });
    expect(framingDiffersFromDefault(moved({ offsetX: 0.1749, deviceScale: 0.7879, rotationDeg: 8.19, screenPanX: 0.0099 }))).toBe(false);
    expect(framingDiffersFromDefault(moved({ offsetX: 0.1751 }))).toBe(true);
    expect(framingDiffersFromDefault(moved({ deviceScale: 0.7881 }))).toBe(true);
    expect(framingDiffersFromDefault(moved({ screenPanY: -0.011 }))).toBe(true);
    const back = resetFraming(moved({ offsetX: 0.4, screenPanX: 0.3 }));
    expect(back.slots[1]).toMatchObject({ offsetX: 0.17, screenPanX: 0 });
    expect(framingDiffersFromDefault(back)).toBe(false);
  });
});

describe("canvas and backgrounds", () => {
  it.each([
    { preset: "16:9", scale: 1, size: { width: 1920, height: 1080 } },
    { preset: "9:16", scale: 2, size: { width: 2160, height: 3840 } },
    { preset: "4:5", scale: 3, size: { width: 3072, height: 3840 } },
    { preset: "21:9", scale: 0, size: { width: 1920, height: 1440 } },
  ])("$preset at $scale× → $size.width × $size.height", ({ preset, scale, size }) => {
    expect(canvasDimensionsForPreset(preset, scale)).toEqual(size);
  });

  it("backs the window with the canvas unless it is transparent, and never with a transparent screen background", () => {
    const solid: MockupBackgroundConfig = { ...DEFAULT_CANVAS_BACKGROUND, mode: "solid" };
    const clear: MockupBackgroundConfig = { ...DEFAULT_CANVAS_BACKGROUND, mode: "transparent" };
    const custom: MockupBackgroundConfig = { ...DEFAULT_SCREEN_BACKGROUND, presetId: "mystic-dome" };
    expect(resolveEffectiveScreenBackground("matchCanvas", custom, solid)).toBe(solid);
    expect(resolveEffectiveScreenBackground("matchCanvas", custom, clear)).toBe(custom);
    expect(resolveEffectiveScreenBackground("custom", custom, solid)).toBe(custom);
    expect(resolveEffectiveScreenBackground("custom", clear, solid)).toBe(DEFAULT_SCREEN_BACKGROUND);
  });

  it("lists the background pictures the preview paints: the canvas's and each window's own", () => {
    const picture = (path: string | null): MockupBackgroundConfig => ({ ...DEFAULT_CANVAS_BACKGROUND, mode: "image", imagePath: path });
    const slot = (over: Partial<MockupSlot>): MockupSlot => ({ ...start().slots[0]!, ...over });
    const withSlots = (background: MockupBackgroundConfig, ...slots: MockupSlot[]) => backgroundImagePaths({ background, slots });
    expect(withSlots(DEFAULT_CANVAS_BACKGROUND)).toEqual([]);
    expect(withSlots(picture(" /walls/a.jpg "))).toEqual(["/walls/a.jpg"]);
    expect(withSlots(picture(null))).toEqual([]);
    // A window matching the canvas paints the canvas's picture; one of its own adds its own, once.
    expect(withSlots(picture("/walls/a.jpg"), slot({ screenBgSource: "matchCanvas" }))).toEqual(["/walls/a.jpg"]);
    expect(
      withSlots(picture("/walls/a.jpg"), slot({ screenBgSource: "custom", screenBackground: picture("/walls/b.png") }), slot({ screenBgSource: "custom", screenBackground: picture("/walls/b.png") })),
    ).toEqual(["/walls/a.jpg", "/walls/b.png"]);
    // A custom picture backdrop counts whatever the canvas is.
    expect(withSlots(DEFAULT_CANVAS_BACKGROUND, slot({ screenBgSource: "custom", screenBackground: picture("/walls/b.png") }))).toEqual(["/walls/b.png"]);
  });
});

describe("output paths", () => {
  it.each([
    { input: "/shots/a.png", format: "png", mode: "original", folder: null, suffix: "   ", output: "/shots/a-mockup.png" },
    { input: "/shots/a.png", format: "jpeg", mode: "original", folder: "/out", suffix: "-mockup", output: "/shots/a-mockup.jpg" },
    { input: "/shots/a.png", format: "webp", mode: "folder", folder: "/out/", suffix: " _framed ", output: "/out/a_framed.webp" },
    { input: "/shots/a.png", format: "png", mode: "folder", folder: null, suffix: "", output: "/shots/a-mockup.png" },
    { input: "/shots/.hidden", format: "png", mode: "original", folder: null, suffix: "", output: "/shots/.hidden-mockup.png" },
    { input: "/shots/shot.final.jpeg", format: "jpeg", mode: "original", folder: null, suffix: "", output: "/shots/shot.final-mockup.jpg" },
    { input: "C:\\pics\\A.JPG", format: "png", mode: "original", folder: null, suffix: "-m", output: "C:\\pics\\A-m.png" },
    // A typed suffix cannot lead the file out of its folder.
    { input: "/shots/a.png", format: "png", mode: "original", folder: null, suffix: "/../../x", output: "/shots/a....x.png" },
    { input: "/shots/a.png", format: "png", mode: "original", folder: null, suffix: " / ", output: "/shots/a-mockup.png" },
  ] as const)("$input as $format ($mode, $folder, '$suffix') → $output", ({ input, format, mode, folder, suffix, output }) => {
    expect(buildMockupOutputPath(input, format, mode, folder, suffix)).toBe(output);
  });
});

describe("requests", () => {
  it("sends a single device without a slot list, with the chosen format next to the input", () => {
    const state = { ...start(), format: "jpeg" as const, quality: 80 };
    const outcome = buildExportRequest(state);
    expect(outcome).toMatchObject({ kind: "ready" });
    if (outcome?.kind !== "ready") return;
    const { request } = outcome;
    expect(request).toMatchObject({ input: "/shots/shot.png", output: "/shots/shot-mockup.jpg", overwrite: false, format: "jpeg", quality: 80 });
    expect("slots" in request).toBe(false);
    expect(request.config).toMatchObject({ device: raster("apple-iphone-18-pro-max", "black"), canvasPreset: "4:3", exportScale: 1, deviceScale: 0.8 });
    expect(Object.keys(request.config)).toHaveLength(19);
    expect(request.config.background).toEqual(DEFAULT_CANVAS_BACKGROUND);
  });

  it("exports PNG from a transparent canvas whatever was chosen, and the chosen format again afterwards", () => {
    const state = { ...start(), format: "webp" as const, background: { ...DEFAULT_CANVAS_BACKGROUND, mode: "transparent" as const } };
    expect(buildExportRequest(state)).toMatchObject({ kind: "ready", request: { format: "png", output: "/shots/shot-mockup.png" } });
    expect(buildExportRequest({ ...state, background: DEFAULT_CANVAS_BACKGROUND })).toMatchObject({ request: { format: "webp" } });
  });

  it("selects the first slot lacking a screenshot with a path and sends nothing", () => {
    const browserFile = shot("picked.png", 1, 2, null);
    const state = addScreenshot(multi("trio-phone-hero"), hosted, browserFile, "slot-2");
    for (const build of [buildExportRequest, buildCopyRequest]) {
      const outcome = build(toggleSlotSelection(state, "slot-1"));
      expect(outcome?.kind).toBe("missing");
      if (outcome?.kind === "missing") expect(outcome.state.selectedSlotId).toBe("slot-2");
    }
    expect(buildExportRequest(initialWorkspaceState())).toBeNull();
  });

  it("sends every slot in multi mode, the config taken from the selected slot", () => {
    let state = addScreenshots(multi("trio-phone-hero"), hosted, [shot("b.png", 1, 2), shot("c.png", 1, 2)]);
    state = toggleSlotSelection(toggleSlotSelection(state, "slot-3"), "slot-2");
    const outcome = buildCopyRequest(state);
    if (outcome?.kind !== "ready") throw new Error("expected a request");
    const { request } = outcome;
    expect(Object.keys(request)).toEqual(["input", "config", "slots"]);
    expect(request.input).toBe("/shots/shot.png");
    expect(request.config).toMatchObject({ offsetX: 0, deviceScale: 0.82 });
    expect(request.slots!.map((s) => [s.input, s.offsetX, s.zIndex])).toEqual([
      ["/shots/shot.png", -0.27, 0], ["/shots/b.png", 0, 2], ["/shots/c.png", 0.27, 1],
    ]);
    expect(Object.keys(request.slots![0]!)).toHaveLength(17);
  });

  it.each([
    { name: "no slots", state: initialWorkspaceState(), desktop: true, busy: false, copy: false, exp: false },
    { name: "a source", state: start(), desktop: true, busy: false, copy: true, exp: true },
    { name: "in the browser", state: start(), desktop: false, busy: false, copy: false, exp: true },
    { name: "while running", state: start(), desktop: true, busy: true, copy: false, exp: false },
    { name: "folder mode without a folder", state: { ...start(), saveMode: "folder" as const }, desktop: true, busy: false, copy: true, exp: false },
    { name: "folder mode with a folder", state: { ...start(), saveMode: "folder" as const, outputFolder: "/o" }, desktop: true, busy: false, copy: true, exp: true },
  ])("copy and export with $name", ({ state, desktop, busy, copy, exp }) => {
    expect([canCopy(state, desktop, busy), canExport(state, busy)]).toEqual([copy, exp]);
  });
});

describe("header actions", () => {
  it("Reset keeps the first screenshot, recommends afresh and restores the canvas defaults", () => {
    let state = addScreenshot(multi("duo-phone-side"), hosted, shot("b.png", 1, 2));
    state = { ...state, canvasPreset: "1:1", background: { ...DEFAULT_CANVAS_BACKGROUND, mode: "image", imagePath: "/bg.png" }, format: "webp" };
    state = chooseDevice(state, hosted, "slot-1", raster("google-pixel-9-pro", "hazel"));
    const reset = resetWorkspace(state, hosted);
    expect(reset).toMatchObject({ mode: "single", canvasPreset: "4:3", background: DEFAULT_CANVAS_BACKGROUND, format: "webp" });
    expect(items(reset)).toEqual(["shot.png"]);
    expect(reset.slots[0]!.device).toEqual(raster("apple-iphone-18-pro-max", "black"));
  });

  it("Clear list forgets the slots and the images they showed", () => {
    const cleared = clearSlots(multi("trio-phone-hero"));
    expect(cleared.slots).toEqual([]);
    expect(items(chooseTemplate(cleared, hosted, "trio-phone-hero"))).toEqual([null, null, null]);
  });
});

describe("stage maths", () => {
  it.each([
    { start: 0, travel: 5, size: 500, value: 0, guide: true },
    { start: 0.02, travel: -4, size: 500, value: 0, guide: true },
    { start: 0, travel: 7, size: 500, value: 0.014, guide: false },
    { start: 0.5, travel: 400, size: 500, value: 0.55, guide: false },
    { start: -0.5, travel: -400, size: 500, value: -0.55, guide: false },
    { start: 0.1, travel: 50, size: 0, value: 0.55, guide: false },
  ])("drag from $start by $travel px on $size px → $value", ({ start: from, travel, size, value, guide }) => {
    const result = dragOffset(from, travel, size);
    expect(result.value).toBeCloseTo(value, 9);
    expect(result.guide).toBe(guide);
  });

  it.each([
    { scale: 0.8, from: 100, to: 150, result: 1.2 },
    { scale: 0.8, from: 100, to: 400, result: 1.3 },
    { scale: 0.8, from: 100, to: 10, result: 0.4 },
    { scale: 0.8, from: 4, to: 12, result: 0.96 },
    { scale: 0.8, from: 300, to: 301, result: 0.803 },
  ])("corner from $from px to $to px scales $scale to $result", ({ scale, from, to, result }) => {
    expect(cornerScale(scale, from, to)).toBe(result);
  });

  it.each([
    { fit: "cover", start: 0, travel: 50, screen: 200, pan: -0.5 },
    { fit: "window", start: 0, travel: 50, screen: 200, pan: 0.5 },
    { fit: "window", start: 0, travel: 10, screen: 20, pan: 0.5 },
    { fit: "cover", start: -0.8, travel: 100, screen: 200, pan: -1 },
    { fit: "window", start: 0.1, travel: 1, screen: 300, pan: 0.107 },
  ] as const)("pan in $fit from $start by $travel px on $screen px → $pan", ({ fit, start: from, travel, screen, pan }) => {
    expect(panFromDrag(from, travel, screen, fit)).toBe(pan);
  });

  it("fits the canvas into the stage less its margins, times the zoom", () => {
    const fitted = stageCanvasSize({ width: 1056, height: 838 }, { width: 1920, height: 1440 }, "fit");
    expect([fitted.width, fitted.height].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([1000, 750]);
    expect(stageCanvasSize({ width: 1056, height: 838 }, { width: 1920, height: 1440 }, "2x").width).toBeCloseTo(2100, 6);
    expect(stageCanvasSize({ width: 10, height: 10 }, { width: 100, height: 100 }, "1x").width).toBeCloseTo(174, 6);
  });

  it.each([
    { shown: 800, dpr: 2, interacting: false, side: 1600 },
    { shown: 200, dpr: 1, interacting: false, side: 640 },
    { shown: 1500, dpr: 4, interacting: false, side: 3840 },
    { shown: 1500, dpr: 2, interacting: true, side: 2200 },
    { shown: 800, dpr: 0.5, interacting: false, side: 800 },
  ])("preview long side for $shown px at ratio $dpr (dragging $interacting) → $side", ({ shown, dpr, interacting, side }) => {
    expect(previewLongSide(shown, dpr, interacting)).toBe(side);
  });
});

describe("device box on the canvas", () => {
  it.each([
    ["a tall frame fits the height", { width: 1000, height: 2000 }, { deviceScale: 0.8, offsetX: 0, offsetY: 0 }, { x: 672, y: 144, width: 576, height: 1152 }],
    ["a wide frame fits the width", { width: 4000, height: 1000 }, { deviceScale: 0.8, offsetX: 0, offsetY: 0 }, { x: 192, y: 528, width: 1536, height: 384 }],
    ["offsets are canvas fractions from the centre, clamped to 0.6", { width: 1000, height: 2000 }, { deviceScale: 0.8, offsetX: 1, offsetY: -0.25 }, { x: 1824, y: -216, width: 576, height: 1152 }],
    ["the scale is clamped to 0.4 to 1.3", { width: 1000, height: 1000 }, { deviceScale: 3, offsetX: 0, offsetY: 0 }, { x: 24, y: -216, width: 1872, height: 1872 }],
    ["a box is at least 16 pixels", { width: 100000, height: 1 }, { deviceScale: 0.4, offsetX: 0, offsetY: 0 }, { x: 576, y: 712, width: 768, height: 16 }],
  ])("%s", (_name, device, placement, box) => {
    expect(placeDeviceBox({ width: 1920, height: 1440 }, device, placement)).toEqual(box);
  });
});

describe("the orientation spin", () => {
  const phone = (width: number, height: number) => ({ deviceId: "phone", width, height });
  // A portrait phone box 2200 tall turned into a landscape one 2400 wide, and back.
  it.each([
    ["into landscape starts a quarter-turn clockwise at the old size", phone(1000, 2200), phone(2400, 1100), false, { angleDeg: 90, sizeFactor: 2200 / 2400 }],
    ["into portrait starts a quarter-turn counter-clockwise", phone(2400, 1100), phone(1000, 2200), false, { angleDeg: -90, sizeFactor: 2400 / 2200 }],
    ["a much smaller old device is held to 0.55", phone(300, 600), phone(2400, 1100), false, { angleDeg: 90, sizeFactor: 0.55 }],
    ["a much larger old device is held to 1.85", phone(2400, 1100), phone(400, 900), false, { angleDeg: -90, sizeFactor: 1.85 }],
    ["the same orientation does not spin", phone(1000, 2200), phone(900, 2000), false, null],
    ["another device does not spin", phone(1000, 2200), { deviceId: "tablet", width: 2400, height: 1100 }, false, null],
    ["a drawn shell does not spin", { deviceId: null, width: 1000, height: 2200 }, { deviceId: null, width: 2400, height: 1100 }, false, null],
    ["the first look does not spin", null, phone(2400, 1100), false, null],
    ["reduced motion does not spin", phone(1000, 2200), phone(2400, 1100), true, null],
  ] as const)("%s", (_name, previous, next, reduced, expected) => {
    const spin = orientationSpin(previous, next, reduced);
    if (expected === null) expect(spin).toBeNull();
    else {
      expect(spin).toMatchObject({ angleDeg: expected.angleDeg, angleVelocity: 0, sizeVelocity: 0 });
      expect(spin!.sizeFactor).toBeCloseTo(expected.sizeFactor, 6);
    }
  });

  it("springs upright to its own size and comes to rest", () => {
    const spin = orientationSpin(phone(1000, 2200), phone(2400, 1100), false)!;
    const angles: number[] = [];
    let frames = 0;
    while (!stepSpin(spin, 1 / 60) && frames < 600) {
      angles.push(spin.angleDeg);
      frames++;
    }
    expect(spin).toEqual({ angleDeg: 0, sizeFactor: 1, angleVelocity: 0, sizeVelocity: 0 });
    // Stiffness 290 and damping 28 (a little under critical): a short settle with a small overshoot.
    expect(frames).toBeGreaterThan(20);
    expect(frames).toBeLessThan(120);
    expect(Math.min(...angles)).toBeGreaterThan(-5);
    expect(angles.slice(0, 10).every((a, i) => i === 0 || a < angles[i - 1]!)).toBe(true);
  });
});
