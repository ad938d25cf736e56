// Display of sizes, size changes, dimensions and colours.
import { describe, expect, it } from "vitest";
import { clamp, describeSizeChange, formatBytes, formatDimensions, normalizeHexColor } from "@/lib/format";

describe("formatBytes", () => {
  it.each([
    [0, "—"],
    [-5, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10_752, "11 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
    [3 * 1024 ** 4, "3145728 MB"],
  ])("formatBytes(%d) = %j", (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });
});

describe("describeSizeChange", () => {
  it.each([
    [1000, 996, "smaller", 0, "−<1%"],
    [1000, 500, "smaller", 50, "−50%"],
    [1000, 1250, "larger", 25, "+25%"],
    [1000, 1004, "larger", 0, "+<1%"],
    [1000, 1000, "unchanged", 0, "0%"],
    [0, 500, "unchanged", 0, "0%"],
  ])("%d → %d is %s %d%% (%j)", (before, after, kind, percent, label) => {
    expect(describeSizeChange(before, after)).toEqual({ kind, percent, label });
  });
});

describe("normalizeHexColor", () => {
  it.each([
    ["  fa3  ", "#FFAA33"],
    ["#abcdef", "#ABCDEF"],
    ["##abc", null],
    ["abcde", null],
    ["ggg", null],
    ["", null],
  ])("normalizeHexColor(%j) = %j", (text, expected) => {
    expect(normalizeHexColor(text)).toBe(expected);
  });
});

it("writes dimensions with a multiplication sign and bounds values", () => {
  expect(formatDimensions(1920, 1080)).toBe("1920 × 1080");
  expect(clamp(5, 0, 3)).toBe(3);
  expect(clamp(-1, 0, 3)).toBe(0);
});
