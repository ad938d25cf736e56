// Switching the whole frame from English to Japanese and back: every text on the open screens (Home
// with the rail, then Compress) re-renders in the new language, with no English left but the texts
// the two languages share (format names and the like, listed here).
import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { en } from "@/i18n/dictionaries/en";
import { ja } from "@/i18n/dictionaries/ja";
import { applyPlatformWording } from "@/i18n/platform-wording";
import type { useI18n } from "@/i18n/i18n-provider";
import { flush, installFakeHost } from "../support/fake-host";
import { renderAppShell } from "../support/render-shell";

vi.mock("@/components/toast", () => ({
  toast: Object.assign(vi.fn(), { success: vi.fn(), info: vi.fn(), error: vi.fn(), warning: vi.fn() }),
}));

type Key = keyof typeof en;

// Texts Japanese writes as English does: the product, formats, units, sizes and ratios, filter and
// case-style names shown as they are written, the platform lines and the copyright line.
const SAME_IN_JAPANESE: readonly Key[] = [
  "app.name", "crop.empty.formats", "tool.upscale.scale.option.2x", "tool.upscale.scale.option.4x", "upscale.empty.formats",
  "about.platform.macos", "about.platform.windows", "about.platform.linux", "about.footer", "compress.empty.formats",
  "convert.empty.formats", "faceMosaic.empty.formats", "rotate.empty.formats", "split.empty.formats", "stitch.empty.formats",
  "stitch.size", "stitch.resolution.longEdge", "cutout.empty.formats", "eraser.empty.formats", "vectorize.empty.formats",
  "vectorize.view.svg", "vectorize.compare.svg", "vectorize.filterSpeckle.value", "vectorize.cornerThreshold.value",
  "whiteBg.empty.formats", "outline.empty.formats", "outline.zoom.one", "outline.zoom.two", "rename.empty.formats",
  "rename.case.lower", "rename.case.upper", "rename.case.title", "rename.case.snake", "rename.case.kebab", "rename.case.camel",
  "gifEditor.formats", "gifEditor.aspects.1:1", "gifEditor.aspects.16:9", "gifEditor.aspects.4:3", "gifEditor.aspects.3:4",
  "gifEditor.aspects.9:16", "exif.empty.formats", "exif.filter.gps", "exif.report.anim", "exif.report.json", "exif.risk.gps",
  "exif.label.camera.iso", "pipeline.panel.ai", "pipeline.filter.lanczos3", "pipeline.filter.catmullRom",
  "pipeline.filter.mitchell", "pipeline.format.jpeg", "pipeline.format.webp", "mockup.empty.formats", "mockup.category.laptop",
  "mockup.category.browser", "mockup.toast.exported", "mockup.slot.label", "mockup.chrome.addressPlaceholder",
];

let api: ReturnType<typeof useI18n>;

async function renderFrame(): Promise<void> {
  const { useI18n } = await import("@/i18n/i18n-provider");
  function Probe() {
    api = useI18n();
    return null;
  }
  await renderAppShell(<Probe />);
}

/** Every text and label a user (or a screen reader) meets outside hidden screens. */
function shownTexts(): string[] {
  const out: string[] = [];
  const walk = (el: Element) => {
    if (el.closest("[hidden]")) return;
    for (const attr of ["aria-label", "title", "placeholder"]) {
      const value = el.getAttribute(attr);
      if (value?.trim()) out.push(value.trim());
    }
    for (const node of el.childNodes) {
      if (node.nodeType === Node.TEXT_NODE && node.textContent!.trim()) out.push(node.textContent!.trim());
      else if (node instanceof Element) walk(node);
    }
  };
  walk(document.body);
  return out;
}

/** The shown texts that are an English text (as Linux shows it) of a key Japanese writes otherwise. */
function englishLeft(): string[] {
  const english = new Set(
    (Object.keys(en) as Key[]).filter((key) => ja[key] !== en[key]).map((key) => applyPlatformWording(en[key], "en", "linux")),
  );
  return [...new Set(shownTexts().filter((text) => english.has(text)))];
}

describe("switching the language", () => {
  it("lists the texts Japanese shares with English", () => {
    expect((Object.keys(en) as Key[]).filter((key) => ja[key] === en[key])).toEqual(SAME_IN_JAPANESE);
  });

  it("re-renders Home, the rail and Compress in Japanese with no English left, and back", async () => {
    installFakeHost({ app_info: () => ({ name: "Morvane", version: "1.0.5", os: "linux", arch: "x86_64" }), set_window_theme: () => null, list_models: () => [], models_dir: () => null }, "linux");
    await renderFrame();
    const englishHome = shownTexts();
    expect(englishHome).toContain(en["home.title"]);

    await act(async () => api.setLocale("ja"));
    await act(flush);
    expect(document.documentElement.lang).toBe("ja");
    expect(screen.getByRole("heading", { name: ja["home.title"], level: 1 })).toBeTruthy();
    expect(englishLeft()).toEqual([]);

    const rail = within(screen.getByRole("navigation", { name: ja["rail.label"] }));
    fireEvent.click(rail.getByRole("button", { name: ja["tool.compress.label"] }));
    await screen.findByRole("region", { name: ja["tool.compress.label"] }, { timeout: 8000 });
    await act(flush);
    expect(englishLeft()).toEqual([]);

    await act(async () => api.setLocale("en"));
    await act(flush);
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByRole("region", { name: en["tool.compress.label"] })).toBeTruthy();
    fireEvent.click(within(screen.getByRole("navigation", { name: en["rail.label"] })).getByRole("button", { name: en["rail.home"] }));
    await act(flush);
    expect(shownTexts()).toEqual(englishHome);
  });
});
