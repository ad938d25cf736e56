// Reading the plug-in's hand-over: release notes per language and as bullets, the release date and
// a failure's text.
import { describe, expect, it } from "vitest";
import { failureText, formatReleaseDate, releaseNoteLines } from "@/update/release-notes";

const bullet = (text: string) => ({ kind: "bullet", text });
const paragraph = (text: string) => ({ kind: "paragraph", text });

describe("releaseNoteLines", () => {
  it.each([
    ["the interface language's entry", '{"en":"- English","de":"- Deutsch"}', "de", [bullet("Deutsch")]],
    ["English when the language has none", '{"en":"  English  ","fr":"Français"}', "de", [paragraph("English")]],
    ["the first text when neither exists", '{"ja":"","fr":"Français","it":"Italiano"}', "de", [paragraph("Français")]],
    ["an empty own entry skipped", '{"de":"   ","en":"English"}', "de", [paragraph("English")]],
    ["nothing when the object holds no text", '{"en":"","de":3}', "de", []],
    ["a JSON array as plain text", '["a","b"]', "en", [paragraph('["a","b"]')]],
    ["braces that do not parse as plain text", "{not json}", "en", [paragraph("{not json}")]],
  ] as const)("takes %s", (_, body, locale, expected) => {
    expect(releaseNoteLines(body, locale)).toEqual(expected);
  });

  it("splits lines, drops blank ones and tells bullets from paragraphs", () => {
    const body = "Highlights\r\n\r\n•    Faster export\n* Sharper edges\n  -  Fewer clicks  \n-no space\n*\tTabbed";
    expect(releaseNoteLines(body, "en")).toEqual([
      paragraph("Highlights"),
      bullet("Faster export"),
      bullet("Sharper edges"),
      bullet("Fewer clicks"),
      paragraph("-no space"),
      bullet("Tabbed"),
    ]);
    expect(releaseNoteLines(null, "en")).toEqual([]);
    expect(releaseNoteLines("  \n \r\n", "en")).toEqual([]);
  });
});

describe("formatReleaseDate", () => {
  it("writes a valid date in the language's medium style and nothing for a bad one", () => {
    expect(formatReleaseDate("2025-03-04T12:00:00Z", "en")).toBe("Mar 4, 2025");
    expect(formatReleaseDate("2025-03-04T12:00:00Z", "de")).toBe("04.03.2025");
    expect(formatReleaseDate("not a date", "en")).toBeNull();
    expect(formatReleaseDate("", "en")).toBeNull();
    expect(formatReleaseDate(null, "en")).toBeNull();
  });
});

describe("failureText", () => {
  it.each([
    [new Error("  signature mismatch \n"), "signature mismatch"],
    ["  this build has no update endpoint ", "this build has no update endpoint"],
    ["   ", "Unknown error"],
    [null, "Unknown error"],
    [undefined, "Unknown error"],
    [404, "404"],
  ])("%o reads %o", (error, text) => {
    expect(failureText(error)).toBe(text);
  });
});
