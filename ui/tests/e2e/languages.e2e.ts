// Home, Compress (empty and with two images, after a run) and the three sections of Settings in all
// fifteen languages, in Chromium at the window's minimum size (1120 × 720) against the fake host:
// no text is wider than its button, card or row (scroll width not above client width), the page's
// language attribute follows the choice, and switching from the Settings picker re-renders the
// open screen in the new language (the time from the choice to the re-rendered text is printed, for
// a press alone and for a pointer that rests on the option first).
// Screenshots: tests/e2e/screenshots/languages-<code>-*.png.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { en } from "@/i18n/dictionaries/en";
import { DICTIONARY_LOADERS } from "@/i18n/dictionary-store";
import { LOCALE_OPTIONS, LOCALE_STORAGE_KEY, type Locale } from "@/i18n/locales";
import { emitHostEvent, resolveHeldCall, lastHeldCall } from "./support/fake-bridge";
import { installCompressHost } from "./support/compress-host";
import { overflowsIn, overflowsOfTexts, type Overflow } from "./support/overflow";
import { ASSET_ORIGIN, fixtureFiles, openApp, serveLocalFiles, shot, useBrowserSession } from "./support/session";

const FILES = fixtureFiles(["rocket.jpg", "chelsea.png"]);
const session = useBrowserSession();

/** Runs in the page before its scripts: the stored language choice. */
function storeLocale(options: { locale: string; storageKey: string }): void {
  localStorage.setItem(options.storageKey, options.locale);
}

async function openIn(locale: Locale) {
  return openApp(session, {
    viewport: { width: 1120, height: 720 },
    assetOrigin: ASSET_ORIGIN,
    setup: async (page, context) => {
      await serveLocalFiles(context, FILES.map((f) => f.path), ["-compressed"]);
      await page.addInitScript(storeLocale, { locale, storageKey: LOCALE_STORAGE_KEY });
      await page.addInitScript(installCompressHost, { files: FILES });
    },
  });
}

const dictionaries = new Map<Locale, Record<string, string>>();
async function textsOf(locale: Locale): Promise<Record<string, string>> {
  if (locale === "en") return en;
  if (!dictionaries.has(locale)) dictionaries.set(locale, { ...en, ...(await DICTIONARY_LOADERS[locale]()) });
  return dictionaries.get(locale)!;
}

const toolCard = (page: Page, id: string) => page.locator(`[data-slot="tool-card"][data-tool="${id}"]`);

async function runCompress(page: Page, texts: Record<string, string>): Promise<void> {
  const region = page.locator('section[data-slot="workspace"][data-tool="compress"]:not([hidden])');
  await region.getByRole("button", { name: texts["compress.add"], exact: true }).first().click();
  await expect.poll(() => region.locator('[data-slot="batch-count"]').textContent(), { timeout: 10_000 }).toMatch(/2/);
  await page.keyboard.press("Control+Enter");
  await expect.poll(() => lastHeldCall(page), { timeout: 10_000 }).not.toBeNull();
  const requests = (await lastHeldCall(page))!.requests as { input: string; output: string; format: string; quality: number }[];
  await resolveHeldCall(
    page,
    requests.map((r, index) => ({
      index, input: r.input, error: null, cancelled: false,
      outcome: { input: r.input, output: r.output, format: r.format, bytesIn: 200_000, bytesOut: 90_000 + index * 20_000, width: 640, height: 427, quality: r.quality,
        paletteSize: null, lossless: false, elapsedMs: 180, warnings: [] },
    })),
  );
  await region.locator('[data-slot="batch-footer-count"]', { hasText: "2 / 2" }).waitFor({ timeout: 10_000 });
}

/** Overflows of one screen as it stands, toasts hidden meanwhile, and its screenshot. */
async function check(page: Page, find: () => Promise<Overflow[]>, name: string, keepShot: boolean): Promise<Overflow[]> {
  await page.evaluate(() => document.querySelectorAll("[data-sonner-toaster]").forEach((t) => ((t as HTMLElement).style.display = "none")));
  await page.waitForTimeout(250);
  const found = await find();
  if (keepShot || found.length > 0) await shot(page, name);
  await page.evaluate(() => document.querySelectorAll("[data-sonner-toaster]").forEach((t) => ((t as HTMLElement).style.display = "")));
  return found;
}

const SHOWN = new Set<Locale>(["de", "ja", "th"]);

describe("every language at the minimum window size", () => {
  it.each(LOCALE_OPTIONS.map((o) => o.value))("%s: Home, Compress and Settings keep every text inside its box", async (locale) => {
    const texts = await textsOf(locale);
    const { context, page, errors } = await openIn(locale);
    const keep = SHOWN.has(locale);
    const found: Record<string, Overflow[]> = {};
    const note = (where: string, overflows: Overflow[]) => {
      if (overflows.length > 0) found[where] = overflows;
    };
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(LOCALE_OPTIONS.find((o) => o.value === locale)!.htmlLang);
    await page.getByText(texts["home.title"]!, { exact: true }).first().waitFor();

    const home = page.locator('[data-slot="home-screen"]');
    note("home", await check(page, () => overflowsOfTexts(home, { rail: true }), `languages-${locale}-home`, keep));

    await toolCard(page, "compress").getByRole("button").first().click();
    const compress = page.locator('section[data-slot="workspace"][data-tool="compress"]:not([hidden])');
    await compress.waitFor();
    note("compress empty", await check(page, () => overflowsOfTexts(compress), `languages-${locale}-compress-empty`, false));
    await runCompress(page, texts);
    note("compress done", await check(page, () => overflowsIn(compress), `languages-${locale}-compress-done`, keep));

    await emitHostEvent(page, "morvane://show-settings");
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    const sections = dialog.locator("nav button");
    for (let i = 0; i < (await sections.count()); i++) {
      await sections.nth(i).click();
      const id = await dialog.locator('[data-slot="settings-section"]').getAttribute("data-section");
      note(`settings ${id}`, await check(page, () => overflowsOfTexts(dialog), `languages-${locale}-settings-${id}`, keep && id === "appearance"));
    }
    expect(found).toEqual({});
    expect(errors).toEqual([]);
    await context.close();
  });

  it("switches from the Settings picker to Japanese and back, re-rendering the open screen", async () => {
    const ja = await textsOf("ja");
    const { context, page } = await openIn("en");
    await toolCard(page, "compress").getByRole("button").first().click();
    await emitHostEvent(page, "morvane://show-settings");
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();

    // `rest`: the pointer rests on the option before the press, as a hand's does, which starts the
    // language's load; without it the load starts on the press.
    const choose = async (label: string, lang: string, text: string, rest = false) => {
      await dialog.getByRole("combobox", { name: /./ }).first().click();
      const option = page.getByRole("option", { name: label, exact: true });
      await option.waitFor();
      if (rest) {
        await option.hover();
        await page.waitForTimeout(200);
      }
      // From the choice to the frame that shows the new language's text in the rail. Once the mouse
      // has been over the list, the list takes the choice from the button's release, not the click.
      return option.evaluate(
        (el, [expectedLang, expected, pressed]) =>
          new Promise<number>((resolve) => {
            const start = performance.now();
            if (pressed) {
              for (const type of ["pointerdown", "pointerup"]) {
                el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerType: "mouse", button: 0, isPrimary: true }));
              }
            }
            (el as HTMLElement).click();
            const look = () => {
              const rail = (document.querySelector("#tool-rail") as HTMLElement).innerText;
              if (document.documentElement.lang === expectedLang && rail.includes(expected!)) resolve(performance.now() - start);
              else requestAnimationFrame(look);
            };
            look();
          }),
        [lang, text, rest] as const,
      );
    };
    const toJapanese = await choose("日本語", "ja", ja["rail.settings"]!);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ja");
    const toEnglish = await choose("English", "en", en["rail.settings"]);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    console.log(`language switch: English to Japanese ${toJapanese.toFixed(1)} ms (dictionary loaded on first use), Japanese to English ${toEnglish.toFixed(1)} ms`);
    const ko = await textsOf("ko");
    const toKorean = await choose("한국어", "ko", ko["rail.settings"]!, true);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("ko");
    console.log(`language switch with the pointer on the option first: English to Korean ${toKorean.toFixed(1)} ms (dictionary loaded on first use)`);
    await context.close();
  });
});
