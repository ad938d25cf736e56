// The Screen Mockup screen in Chromium against the fake host, with a catalog of two made devices
// (a phone and a laptop) whose frame, mask and thumbnail pictures the asset origin serves with the
// CORS header: a dropped screenshot gets the recommended device drawn on the stage's canvas (which
// stays readable), the Phone tab turns the phone for a landscape shot, the orientation button
// stands it up, and the export request carries the chosen device and settings, with its message
// and Show in Files action. A template builds its slots; a drop fills the empty one, an export
// with an empty slot sends nothing, and the request carries every slot. Screenshots land in
// tests/e2e/screenshots/.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { emitHostEvent, recordedCalls } from "./support/fake-bridge";
import { installMockupHost, LAPTOP, mockupHostOptions, PHONE, serveMockupAssets } from "./support/mockup-host";
import { ASSET_ORIGIN, fixtureFiles, openApp, openToolCard, shot, useBrowserSession, type FileFacts } from "./support/session";

const [ROCKET, LOGO, CAT] = fixtureFiles(["rocket.jpg", "logo.png", "chelsea.png"]) as [FileFacts, FileFacts, FileFacts];

const session = useBrowserSession();

function openMockupApp(options: { colorScheme?: "light" | "dark"; viewport?: { width: number; height: number } } = {}) {
  return openApp(session, {
    ...options,
    assetOrigin: ASSET_ORIGIN,
    setup: async (page, context) => {
      await serveMockupAssets(context, ASSET_ORIGIN);
      await page.addInitScript(installMockupHost, mockupHostOptions([ROCKET, LOGO, CAT]));
    },
  });
}

type Call = { cmd: string; args: Record<string, any> };
const callsOf = async (page: Page, cmd: string): Promise<Call[]> => (await recordedCalls(page)).filter((c) => c.cmd === cmd) as Call[];
const drop = (page: Page, ...files: FileFacts[]) => emitHostEvent(page, "host://drag-drop", { paths: files.map((f) => f.path) });

async function openMockup(page: Page): Promise<Locator> {
  const region = await openToolCard(page, "mockup", "Screen Mockup");
  await region.getByText("Drop a screenshot to frame").waitFor();
  // The catalog is read, then quietly synchronised, before anything is dropped.
  await expect.poll(async () => (await callsOf(page, "mockup_sync_catalog")).map((c) => c.args)).toEqual([{ force: false }]);
  return region;
}

/**
 * The stage canvas's pixels near a colour, as a share of the canvas; "tainted" when the canvas can
 * no longer be read (a picture drawn without the CORS header).
 */
function colourShare(page: Page, rgb: readonly number[]): Promise<number | "tainted"> {
  return page.locator('[data-slot="mockup-canvas"]').evaluate((canvas, [r, g, b]) => {
    const c = canvas as HTMLCanvasElement;
    let data: Uint8ClampedArray;
    try {
      data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    } catch {
      return "tainted" as const;
    }
    let near = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i]! - r!) + Math.abs(data[i + 1]! - g!) + Math.abs(data[i + 2]! - b!) < 24 && data[i + 3]! > 250) near++;
    }
    return near / (data.length / 4);
  }, rgb);
}

/** The device picture's share of the canvas once it is drawn (its body is a colour nothing else has). */
async function waitDrawn(page: Page, body: readonly number[]): Promise<number> {
  await expect.poll(() => colourShare(page, body), { timeout: 10_000 }).toBeGreaterThan(0.01);
  return (await colourShare(page, body)) as number;
}

/**
 * Where the drawn shell's light toolbar spans, in page coordinates, on the row just inside the top
 * of the slot's handle box, next to the box's own left and right.
 */
function toolbarSpan(page: Page): Promise<{ drawn: [number, number]; box: [number, number] }> {
  return page.locator('[data-slot="mockup-canvas"]').evaluate((canvas) => {
    const c = canvas as HTMLCanvasElement;
    const area = c.getBoundingClientRect();
    const box = document.querySelector('[data-slot="mockup-slot"]')!.getBoundingClientRect();
    const k = c.width / area.width;
    const y = Math.round((box.top + 4 - area.top) * k);
    const row = c.getContext("2d")!.getImageData(0, y, c.width, 1).data;
    const light: number[] = [];
    for (let x = 0; x < c.width; x++) if (Math.min(row[x * 4]!, row[x * 4 + 1]!, row[x * 4 + 2]!) > 200) light.push(x);
    const toPage = (x: number) => area.left + x / k;
    return { drawn: [toPage(light[0]!), toPage(light.at(-1)! + 1)], box: [box.left, box.right] };
  });
}

/** Keeps the stage canvas's pixels under `name` in the page, for `canvasDiff`. */
function keepCanvas(page: Page, name: string): Promise<void> {
  return page.locator('[data-slot="mockup-canvas"]').evaluate((canvas, key) => {
    const c = canvas as HTMLCanvasElement;
    const kept = ((window as unknown as { __kept?: Record<string, Uint8ClampedArray> }).__kept ??= {});
    kept[key] = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
  }, name);
}

/** Two kept canvases compared: the largest channel difference, and the share of pixels differing by more than 24 in one. */
function canvasDiff(page: Page, a: string, b: string): Promise<{ max: number; over: number }> {
  return page.evaluate(([a, b]) => {
    const kept = (window as unknown as { __kept: Record<string, Uint8ClampedArray> }).__kept;
    const [x, y] = [kept[a]!, kept[b]!];
    if (x.length !== y.length) return { max: 255, over: 1 };
    let max = 0;
    let over = 0;
    for (let i = 0; i < x.length; i += 4) {
      let d = 0;
      for (let c = 0; c < 4; c++) d = Math.max(d, Math.abs(x[i + c]! - y[i + c]!));
      max = Math.max(max, d);
      if (d > 24) over++;
    }
    return { max, over: over / (x.length / 4) };
  }, [a, b] as const);
}

const PHONE_JADE = PHONE.variants[0]!.body;
const PHONE_PLUM = PHONE.variants[1]!.body;
const LAPTOP_COPPER = LAPTOP.variants[0]!.body;

describe("the mockup screen", () => {
  it("frames a dropped screenshot, switches device and orientation, and exports it", async () => {
    const { context, page, errors } = await openMockupApp();
    const region = await openMockup(page);
    const bar = region.locator('[data-slot="mockup-device-bar"]');
    const panel = region.locator('[data-slot="parameters-panel"]');

    // A landscape photo gets the laptop, whose frame is fetched and drawn.
    await drop(page, ROCKET);
    await expect.poll(() => bar.locator('[data-slot="mockup-picker"]').textContent()).toContain("Test Laptop");
    expect(await bar.getByRole("tab", { name: "Mac" }).getAttribute("aria-selected")).toBe("true");
    expect((await callsOf(page, "probe_images")).map((c) => c.args)).toEqual([{ paths: [ROCKET.path] }]);
    expect(await waitDrawn(page, LAPTOP_COPPER)).toBeGreaterThan(0.01);
    expect((await callsOf(page, "mockup_ensure_device_assets")).map((c) => c.args)).toContainEqual({
      deviceId: LAPTOP.id,
      variantId: "copper",
      includeThumbOnly: false,
    });
    expect(await region.locator('[data-slot="mockup-stage-bar"]').textContent()).toContain("Test Laptop · Copper");
    await shot(page, "mockup-laptop", 300);

    // The Phone tab turns the portrait-only phone for the landscape photo.
    await bar.getByRole("tab", { name: "Phone" }).click();
    await expect.poll(() => bar.locator('[data-slot="mockup-picker"]').textContent()).toContain("Test Phone");
    await waitDrawn(page, PHONE_JADE);
    expect(await colourShare(page, LAPTOP_COPPER)).toBeLessThan(0.001);
    await shot(page, "mockup-phone-turned", 400);

    // A swatch picks the other colour; the orientation button stands the phone up.
    await bar.getByRole("button", { name: "Color: Plum" }).click();
    await waitDrawn(page, PHONE_PLUM);
    await bar.getByRole("button", { name: "Portrait" }).click();
    await bar.getByRole("button", { name: "Landscape" }).waitFor();
    await shot(page, "mockup-phone-upright", 900);
    expect(await waitDrawn(page, PHONE_PLUM)).toBeGreaterThan(0.01);

    // An art preset for the canvas, then the export.
    await panel.getByRole("button", { name: "radiant-coral" }).click();
    await panel.getByRole("button", { name: /^Export/ }).click();
    await expect.poll(async () => (await callsOf(page, "mockup_export")).length).toBe(1);
    const request = (await callsOf(page, "mockup_export"))[0]!.args.request;
    expect(request).toMatchObject({
      input: ROCKET.path,
      output: ROCKET.path.replace(/rocket\.jpg$/, "rocket-mockup.png"),
      overwrite: false,
      format: "png",
      quality: 92,
      config: {
        device: { kind: "raster", deviceId: PHONE.id, variantId: "plum", rotated: false },
        screenFit: "cover",
        canvasPreset: "4:3",
        exportScale: 1,
        deviceScale: 0.8,
        offsetX: 0,
        offsetY: 0,
        rotationDeg: 0,
        background: { mode: "gradient", presetId: "radiant-coral" },
        shadow: { preset: "soft" },
      },
    });
    expect(request).not.toHaveProperty("slots");
    await page.getByText("1920 × 1440 · ").waitFor();
    await shot(page, "mockup-export-toast", 300);
    await page.getByRole("button", { name: "Show in Files" }).click();
    await expect.poll(async () => (await callsOf(page, "reveal_in_finder")).map((c) => c.args.path)).toEqual([request.output]);

    // Each variant's assets were asked for once.
    const assetKeys = (await callsOf(page, "mockup_ensure_device_assets")).filter((c) => !c.args.includeThumbOnly).map((c) => `${c.args.deviceId}/${c.args.variantId}`);
    expect(assetKeys.sort()).toEqual([`${LAPTOP.id}/copper`, `${PHONE.id}/jade`, `${PHONE.id}/plum`]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it("moves a device as the picture it had when the move started, and draws it in full where it lands", async () => {
    const { context, page, errors } = await openMockupApp();
    const region = await openMockup(page);
    // A square logo gets the upright phone, with the soft shadow on the default gradient.
    await drop(page, LOGO);
    await waitDrawn(page, PHONE_JADE);
    await page.waitForTimeout(600);
    await keepCanvas(page, "full");

    // The window is small enough that the preview keeps its size while dragging.
    const box = (await region.locator('[data-slot="mockup-slot"]').boundingBox())!;
    const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.waitForTimeout(200);
    await keepCanvas(page, "pressed");
    // Not moved yet: the kept picture lies exactly where the full drawing put the device.
    expect((await canvasDiff(page, "full", "pressed")).max).toBeLessThanOrEqual(2);

    await page.mouse.move(cx + 37.3, cy + 11.6, { steps: 4 });
    await page.waitForTimeout(200);
    await keepCanvas(page, "moving");
    expect((await canvasDiff(page, "full", "moving")).over).toBeGreaterThan(0.01);
    await page.mouse.up();
    await page.waitForTimeout(600);
    await keepCanvas(page, "released");
    // The drawing after the release differs from the moving picture only along edges the whole-pixel copy shifted.
    const landed = await canvasDiff(page, "moving", "released");
    expect(landed.over).toBeLessThan(0.01);
    expect(errors).toEqual([]);
    await context.close();
  });

  it("builds a template's slots, fills the empty one from a drop and exports every slot", async () => {
    const { context, page, errors } = await openMockupApp();
    const region = await openMockup(page);
    const panel = region.locator('[data-slot="parameters-panel"]');
    const stage = region.locator('[data-slot="mockup-stage"]');

    // A square logo gets the phone upright.
    await drop(page, LOGO);
    await waitDrawn(page, PHONE_JADE);
    await panel.getByRole("button", { name: "Multi", exact: true }).click();
    await panel.getByRole("button", { name: "2× Side by Side" }).click();
    await expect.poll(() => stage.locator('[data-slot="mockup-slot"]').count()).toBe(2);
    await stage.getByText("Add image").waitFor();
    await shot(page, "mockup-template-empty-slot", 400);

    // An empty slot stops the export and is selected.
    await panel.getByRole("button", { name: /^Export/ }).click();
    await page.getByText("Please add a screenshot to every device before exporting").waitFor();
    expect(await callsOf(page, "mockup_export")).toEqual([]);
    expect(await panel.getByRole("button", { name: "#2" }).getAttribute("aria-pressed")).toBe("true");

    // The drop fills the empty slot; the export carries both slots.
    await drop(page, CAT);
    await expect.poll(() => stage.getByText("Add image").count()).toBe(0);
    await panel.getByRole("button", { name: /^Export/ }).click();
    await expect.poll(async () => (await callsOf(page, "mockup_export")).length).toBe(1);
    const two = (await callsOf(page, "mockup_export"))[0]!.args.request;
    expect(two.input).toBe(LOGO.path);
    expect(two.slots.map((s: any) => [s.input, s.device.deviceId, s.deviceScale, s.offsetX, s.offsetY, s.rotationDeg, s.zIndex])).toEqual([
      [LOGO.path, PHONE.id, 0.78, -0.2, 0, 0, 0],
      [CAT.path, PHONE.id, 0.78, 0.2, 0, 0, 1],
    ]);
    await shot(page, "mockup-template-two", 400);

    // Three slots: the images stay in their slots, a drop fills the empty third.
    await panel.getByRole("button", { name: "3× Center Hero" }).click();
    await expect.poll(() => stage.locator('[data-slot="mockup-slot"]').count()).toBe(3);
    await drop(page, ROCKET);
    await expect.poll(() => stage.getByText("Add image").count()).toBe(0);
    await page.keyboard.press("Control+Enter");
    await expect.poll(async () => (await callsOf(page, "mockup_export")).length).toBe(2);
    const three = (await callsOf(page, "mockup_export"))[1]!.args.request;
    expect(three.slots.map((s: any) => [s.input, s.deviceScale, s.offsetX, s.rotationDeg, s.zIndex])).toEqual([
      [LOGO.path, 0.68, -0.27, -8, 0],
      [CAT.path, 0.82, 0, 0, 2],
      [ROCKET.path, 0.68, 0.27, 8, 1],
    ]);
    expect(three.output).toBe(LOGO.path.replace(/logo\.png$/, "logo-mockup.png"));
    await waitDrawn(page, PHONE_JADE);
    await shot(page, "mockup-template-three", 400);
    expect(errors).toEqual([]);
    await context.close();
  });

  it.each([
    ["1120-light", "light"],
    ["1120-dark", "dark"],
  ] as const)("looks finished at %s", async (name, colorScheme) => {
    const { context, page, errors } = await openMockupApp({ colorScheme, viewport: { width: 1120, height: 720 } });
    const region = await openMockup(page);
    await shot(page, `mockup-empty-${name}`, 200);
    await drop(page, LOGO);
    await waitDrawn(page, PHONE_JADE);
    await shot(page, `mockup-${name}`, 400);
    await region.locator('[data-slot="mockup-picker"]').click();
    await region.getByRole("listbox", { name: "Choose device" }).waitFor();
    await shot(page, `mockup-picker-${name}`, 300);
    await page.keyboard.press("Escape");
    await region.locator('[data-slot="mockup-device-bar"]').getByRole("tab", { name: "Web" }).click();
    await region.locator('[data-slot="mockup-stage-bar"]').getByText("Safari (Light)").waitFor();
    await shot(page, `mockup-web-${name}`, 400);
    // The handles sit on the drawn window, toolbar included, not on the bare screenshot's box.
    const span = await toolbarSpan(page);
    expect(Math.abs(span.drawn[0] - span.box[0])).toBeLessThan(3);
    expect(Math.abs(span.drawn[1] - span.box[1])).toBeLessThan(3);
    await region.locator('[data-slot="parameters-panel"]').getByRole("button", { name: "Multi", exact: true }).click();
    await shot(page, `mockup-multi-${name}`, 400);
    expect(errors).toEqual([]);
    await context.close();
  });
});
