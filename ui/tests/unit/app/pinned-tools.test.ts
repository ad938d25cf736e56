// The rail's pinned list: reading what storage holds, toggling and moving, and the collapse flag.
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { movePinned, parsePinnedTools, PINNED_STORAGE_KEY, RAIL_COLLAPSED_KEY, usePinnedTools, useRailCollapsed } from "@/app/pinned-tools";
import { DEFAULT_PINNED_TOOLS, groupToolsForHome, TOOL_CATALOG, TOOL_GROUPS, type ToolGroup } from "@/app/tool-catalog";

describe("parsePinnedTools", () => {
  it.each([
    ["nothing stored", null, [...DEFAULT_PINNED_TOOLS]],
    ["not JSON", "compress,convert", [...DEFAULT_PINNED_TOOLS]],
    ["a JSON object", '{"0":"crop"}', [...DEFAULT_PINNED_TOOLS]],
    ["a JSON string", '"crop"', [...DEFAULT_PINNED_TOOLS]],
    ["an empty array", "[]", []],
    ["duplicates, strangers and numbers", '["crop","crop","teleport",3,"exif",null]', ["crop", "exif"]],
  ])("%s", (_, stored, expected) => {
    expect(parsePinnedTools(stored)).toEqual(expected);
  });

  it("starts with compress, convert, crop, upscale, remove-bg, eraser, cutout and pipeline", () => {
    expect(DEFAULT_PINNED_TOOLS).toEqual(["compress", "convert", "crop", "upscale", "remove-bg", "eraser", "cutout", "pipeline"]);
  });
});

describe("movePinned", () => {
  const list = ["compress", "convert", "crop"] as const;
  it.each([
    ["compress", -1, ["compress", "convert", "crop"]],
    ["crop", 1, ["compress", "convert", "crop"]],
    ["compress", 1, ["convert", "compress", "crop"]],
    ["crop", -2, ["crop", "compress", "convert"]],
    ["exif", 1, ["compress", "convert", "crop"]],
  ] as const)("%s by %d", (id, delta, expected) => {
    expect(movePinned(list, id, delta)).toEqual(expected);
  });
});

describe("usePinnedTools", () => {
  it("appends on pin, removes on unpin, and writes every change", () => {
    window.localStorage.setItem(PINNED_STORAGE_KEY, '["crop"]');
    const { result } = renderHook(() => usePinnedTools());
    act(() => result.current.togglePinnedTool("exif"));
    expect(result.current.pinnedTools).toEqual(["crop", "exif"]);
    act(() => result.current.togglePinnedTool("crop"));
    act(() => result.current.movePinnedTool("exif", -1));
    expect(window.localStorage.getItem(PINNED_STORAGE_KEY)).toBe('["exif"]');
    act(() => result.current.setPinnedTools(["split", "exif"]));
    expect(parsePinnedTools(window.localStorage.getItem(PINNED_STORAGE_KEY))).toEqual(["split", "exif"]);
  });

  it("keeps an emptied rail empty after a restart", () => {
    const first = renderHook(() => usePinnedTools());
    act(() => first.result.current.setPinnedTools([]));
    first.unmount();
    expect(renderHook(() => usePinnedTools()).result.current.pinnedTools).toEqual([]);
  });
});

describe("useRailCollapsed", () => {
  it.each([
    ["1", true],
    ["0", false],
    ["true", false],
    [null, false],
  ])("stored %j reads as collapsed=%s", (stored, collapsed) => {
    if (stored !== null) window.localStorage.setItem(RAIL_COLLAPSED_KEY, stored);
    expect(renderHook(() => useRailCollapsed()).result.current.collapsed).toBe(collapsed);
  });

  it("stores 1 and 0", () => {
    const { result } = renderHook(() => useRailCollapsed());
    act(() => result.current.toggle());
    expect(window.localStorage.getItem(RAIL_COLLAPSED_KEY)).toBe("1");
    act(() => result.current.toggle());
    expect(window.localStorage.getItem(RAIL_COLLAPSED_KEY)).toBe("0");
  });
});

describe("home grouping", () => {
  it("shows all twenty tools once, in four groups", () => {
    const groups = groupToolsForHome(TOOL_CATALOG, TOOL_GROUPS);
    expect(groups.map((g) => [g.group.id, g.tools.length])).toEqual([["ai", 6], ["layout", 5], ["format", 4], ["utilities", 5]]);
    expect(groups[0]!.tools.map((t) => t.id)).toEqual(["remove-bg", "cutout", "upscale", "eraser", "ecommerce", "outline"]);
  });

  it("places a tool once, drops empty groups and puts unnamed tools in the last group", () => {
    const groups: ToolGroup[] = [
      { id: "ai", titleKey: "home.group.ai", tools: ["upscale", "ghost"] },
      { id: "layout", titleKey: "home.group.layout", tools: ["upscale", "ghost"] },
      { id: "format", titleKey: "home.group.format", tools: ["crop"] },
    ];
    const result = groupToolsForHome(TOOL_CATALOG.slice(0, 6), groups);
    expect(result.map((g) => g.group.id)).toEqual(["ai", "format"]);
    expect(result[1]!.tools.map((t) => t.id)).toEqual(["crop", "cutout", "remove-bg", "eraser", "face-mosaic"]);
  });
});
