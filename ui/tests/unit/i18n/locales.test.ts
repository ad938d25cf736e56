// Language tags to supported codes, and the language chosen at start.
import { describe, expect, it } from "vitest";
import { detectInitialLocale, LOCALES, normalizeLocale, type LocaleEnvironment } from "@/i18n/locales";

describe("normalizeLocale", () => {
  it.each([
    ["pt-PT", "pt"],
    ["zh-Hans-CN", "zh"],
    ["de-AT", "de"],
    ["nb", null],
    ["zh_TW", "zh"],
    ["  DE-at ", "de"],
    ["in", "id"],
    ["in-ID", "id"],
    ["id", "id"],
    ["nb-NO", null],
    ["", null],
    ["   ", null],
    [null, null],
  ])("normalizeLocale(%j) = %j", (tag, code) => {
    expect(normalizeLocale(tag)).toBe(code);
  });

  it("knows fifteen languages, English first", () => {
    expect(LOCALES).toHaveLength(15);
    expect(LOCALES[0]).toBe("en");
  });
});

describe("detectInitialLocale", () => {
  const env = (over: Partial<LocaleEnvironment>): LocaleEnvironment => ({ search: "", stored: null, languages: [], ...over });

  it.each([
    ["an exact ?lang= code wins", env({ search: "?lang=pt", stored: "de", languages: ["fr"] }), "pt"],
    ["?lang=pt-BR is not exact and is ignored", env({ search: "?lang=pt-BR", languages: ["fr-FR"] }), "fr"],
    ["the stored choice comes next", env({ stored: "ja", languages: ["fr"] }), "ja"],
    ["an unsupported stored code is skipped", env({ stored: "xx", languages: ["ko-KR"] }), "ko"],
    ["a stored tag is not normalised", env({ stored: "de-DE", languages: [] }), "en"],
    ["the old Indonesian tag, then American English", env({ languages: ["in", "en-US"] }), "id"],
    ["the first preferred language that maps wins", env({ languages: ["nb", "sv", "tr-TR"] }), "tr"],
    ["nothing usable gives English", env({ languages: ["nb"] }), "en"],
  ])("%s", (_, environment, expected) => {
    expect(detectInitialLocale(environment)).toBe(expected);
  });

  it("is English without a page", () => {
    expect(detectInitialLocale(null)).toBe("en");
  });
});
