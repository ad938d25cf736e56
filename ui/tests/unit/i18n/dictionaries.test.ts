// Every language's dictionary against the English one: the same keys in the same order, the same
// placeholders per key, plain one-line texts, the product name untouched, and on Linux and Windows no
// word of macOS left once the platform wording has run (the device names of the mockup screen aside).
import { describe, expect, it } from "vitest";
import { DICTIONARY_LOADERS } from "@/i18n/dictionary-store";
import { en, type Dictionary } from "@/i18n/dictionaries/en";
import { LOCALES, type Locale } from "@/i18n/locales";
import { applyPlatformWording } from "@/i18n/platform-wording";

const englishKeys = Object.keys(en);
const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();

// Keys whose text names Apple's system or devices on purpose: the About page's platform line and the
// mockup screen's device category and templates.
const NAMES_THE_MAC = new Set(["about.platform.macos", "mockup.category.laptop", "mockup.template.laptop-phone-right", "mockup.template.laptop-phone-left"]);

// On Windows a leading dot hides nothing, so the rename warning still names the system that hides
// the file once it is copied there.
const KEEPS_THE_MAC: Readonly<Record<"linux" | "windows", ReadonlySet<string>>> = {
  linux: NAMES_THE_MAC,
  windows: new Set([...NAMES_THE_MAC, "rename.issue.hidden"]),
};

// Any inflected form counts ("Macu", "Mac'te", "Mac'inizde", "Mac에서"); the MacBook is a device name.
const MAC_WORD = /Finder|macOS|\bMac(?!Book)|⌘|访达/;

function macWordsOn(platform: "linux" | "windows", dictionary: Dictionary, locale: Locale) {
  return Object.entries(dictionary)
    .filter(([key]) => !KEEPS_THE_MAC[platform].has(key))
    .map(([key, text]) => [key, applyPlatformWording(text, locale, platform)] as const)
    .filter(([, text]) => MAC_WORD.test(text));
}

const PLATFORMS = ["linux", "windows"] as const;

const others = LOCALES.filter((l): l is Exclude<Locale, "en"> => l !== "en");

describe.each(others)("the %s dictionary", (locale) => {
  let dictionary: Dictionary;
  const load = async () => (dictionary ??= await DICTIONARY_LOADERS[locale]());

  it("has exactly the English keys, in the English order", async () => {
    expect(Object.keys(await load())).toEqual(englishKeys);
  });

  it("keeps every placeholder of the English text and adds none", async () => {
    const d = await load();
    const wrong = englishKeys.filter((key) => d[key] !== undefined && placeholders(d[key]!).join() !== placeholders(en[key as keyof typeof en]).join());
    expect(wrong.map((key) => `${key}: ${d[key]}`)).toEqual([]);
  });

  it("writes plain, non-empty, one-line texts that are not their keys", async () => {
    const d = await load();
    const bad = Object.entries(d).filter(([key, text]) => !text.trim() || text !== text.trim() || /[\n\r]/.test(text) || /<\/?[a-z][^>]*>/i.test(text) || text === key);
    expect(bad).toEqual([]);
    expect(d["app.name"]).toBe("Morvane");
  });

  it.each(PLATFORMS)("leaves no macOS word on %s", async (platform) => {
    expect(macWordsOn(platform, await load(), locale)).toEqual([]);
  });
});

describe("the English dictionary", () => {
  it.each(PLATFORMS)("leaves no macOS word on %s", (platform) => {
    expect(macWordsOn(platform, en, "en")).toEqual([]);
  });
});
