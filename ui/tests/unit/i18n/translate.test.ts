// The text function: fallbacks, the platform's wording, shortcut glyphs and placeholders.
import { describe, expect, it } from "vitest";
import { en, type Dictionary } from "@/i18n/dictionaries/en";
import type { Locale } from "@/i18n/locales";
import { applyPlatformWording } from "@/i18n/platform-wording";
import { createTranslator } from "@/i18n/translate";
import type { Platform } from "@/lib/platform";

const english: Dictionary = {
  ...en,
  "x.reveal": "Reveal in Finder",
  "x.shortcut": "Press ⌘⇧K or ⌘↵ or ⌘, or ⌘+",
  "x.count": "{count} images, {count} left, {missing} stays",
  "x.finderValue": "{name}",
};
const t = (locale: Locale, platform: Platform, dictionary: Dictionary = {}) =>
  createTranslator({ dictionary, english, locale, platform });

describe("fallback", () => {
  it("uses the language, then English, then the key", () => {
    const de = t("de", "macos", { "home.title": "Start" });
    expect(de("home.title")).toBe("Start");
    expect(de("rail.settings")).toBe("Settings");
    expect(de("no.such.key" as never)).toBe("no.such.key");
  });
});

describe("platform wording", () => {
  it.each([
    ["windows", "x.reveal", "Show in Explorer"],
    ["linux", "x.reveal", "Show in Files"],
    ["macos", "x.reveal", "Reveal in Finder"],
    ["windows", "x.shortcut", "Press Ctrl+Shift+K or Ctrl+Enter or Ctrl+, or Ctrl++"],
    ["linux", "x.shortcut", "Press Ctrl+Shift+K or Ctrl+Enter or Ctrl+, or Ctrl++"],
    ["macos", "x.shortcut", "Press ⌘⇧K or ⌘↵ or ⌘, or ⌘+"],
    ["linux", "home.tagline", "Pick a tool to start editing. Everything runs locally on this computer."],
    ["linux", "about.tagline", "Local-first image studio for Linux."],
    ["linux", "about.privacy", "Every edit is processed on this computer. Nothing is uploaded."],
    ["linux", "settings.theme.hint", "Match the system appearance, or lock in dark or light mode."],
    ["windows", "home.tagline", "Pick a tool to start editing. Everything runs locally on this PC."],
    ["macos", "home.tagline", "Pick a tool to start editing. Everything runs locally on your Mac."],
  ] as const)("on %s, %s reads %j", (platform, key, expected) => {
    expect(t("en", platform)(key as never)).toBe(expected);
  });

  it("applies each language's own row, in order", () => {
    expect(applyPlatformWording("Im Finder zeigen, im Finder öffnen, Finder", "de", "windows")).toBe(
      "Im Explorer zeigen, im Explorer öffnen, Explorer",
    );
    expect(applyPlatformWording("Finder'da göster / Finder’da", "tr", "windows")).toBe("Dosya Gezgini'nde göster / Dosya Gezgini’nde");
    expect(applyPlatformWording("在访达中显示", "zh", "linux")).toBe("在文件管理器中显示");
  });

  it("rewords a text that fell back to English with the English words", () => {
    expect(t("de", "linux", { "x.reveal": "Im Finder zeigen" })("x.reveal" as never)).toBe("In Dateien zeigen");
    expect(t("de", "linux")("about.privacy")).toBe("Every edit is processed on this computer. Nothing is uploaded.");
  });

  it("never rewrites inserted values", () => {
    expect(t("en", "windows")("x.finderValue" as never, { name: "Finder ⌘K" })).toBe("Finder ⌘K");
  });
});

describe("placeholders", () => {
  it("replaces every occurrence, leaves unknown ones, and does not format numbers", () => {
    expect(t("en", "linux")("x.count" as never, { count: 1234 })).toBe("1234 images, 1234 left, {missing} stays");
    expect(t("en", "linux")("batch.toast.cancelledPartial", { count: 3 })).toBe("Cancelled after processing 3 images");
  });
});

describe("the English dictionary", () => {
  it("has a label, description and action for every tool", async () => {
    const { TOOL_IDS } = await import("@/app/tool-catalog");
    for (const id of TOOL_IDS) {
      for (const part of ["label", "description", "action"]) {
        expect(en, `${id}.${part}`).toHaveProperty(`tool.${id}.${part}`);
      }
    }
  });
});
