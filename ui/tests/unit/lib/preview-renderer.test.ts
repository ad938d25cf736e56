// The live previews' choice of renderer: WebGL2 unless forced to "2d" in storage, the fallback when
// no context or no program can be made, and for good once the context is lost.
import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { openWebGl2, preferredPreviewRenderer, usePreviewRenderer, WEBGL2_FAILED_MESSAGE } from "@/lib/preview-renderer";

/** A canvas whose getContext("webgl2") answers `context`. */
function canvasWith(context: unknown) {
  const canvas = document.createElement("canvas");
  const getContext = vi.fn((kind: string, _options?: unknown) => (kind === "webgl2" ? context : null));
  Object.defineProperty(canvas, "getContext", { value: getContext });
  return { canvas, getContext };
}

const fakeGl = () => ({ isContextLost: () => false });

describe("preview renderer choice", () => {
  it.each([
    [null, "webgl2"],
    ["2d", "2d"],
    [" 2D ", "2d"],
    ["webgl2", "webgl2"],
    ["canvas", "webgl2"],
  ])("stored %j prefers %s", (stored, expected) => {
    if (stored !== null) window.localStorage.setItem("morvane-preview-renderer", stored);
    expect(preferredPreviewRenderer()).toBe(expected);
  });

  it("falls back without a context, when the programs fail, or when getContext throws", () => {
    expect(openWebGl2(canvasWith(null).canvas, () => 1, () => {})).toEqual({ ok: false, reason: "no WebGL2 context" });
    const failed = openWebGl2(canvasWith(fakeGl()).canvas, () => {
      throw new Error("shader did not compile: 0:1 syntax error");
    }, () => {});
    expect(failed).toEqual({ ok: false, reason: "shader did not compile: 0:1 syntax error" });
    const canvas = document.createElement("canvas");
    Object.defineProperty(canvas, "getContext", { value: () => { throw new Error("blocked"); } });
    expect(openWebGl2(canvas, () => 1, () => {})).toEqual({ ok: false, reason: "Error: blocked" });
  });

  it("hands over the built renderer, reports a lost context once and frees the renderer on dispose", () => {
    const { canvas, getContext } = canvasWith(fakeGl());
    const renderer = { dispose: vi.fn() };
    const onLost = vi.fn();
    const opened = openWebGl2(canvas, () => renderer, onLost);
    expect(opened.ok).toBe(true);
    if (!opened.ok) return;
    expect(opened.value.renderer).toBe(renderer);
    // The picture stays readable between frames (the page reads the stage back).
    expect(getContext.mock.calls[0]![1]).toMatchObject({ preserveDrawingBuffer: true, alpha: false });
    const lost = new Event("webglcontextlost", { cancelable: true });
    canvas.dispatchEvent(lost);
    canvas.dispatchEvent(new Event("webglcontextlost", { cancelable: true }));
    expect(lost.defaultPrevented).toBe(true);
    expect(onLost).toHaveBeenCalledTimes(1);
    opened.value.dispose();
    // A lost context has nothing left to free.
    expect(renderer.dispose).not.toHaveBeenCalled();

    const again = openWebGl2(canvasWith(fakeGl()).canvas, () => renderer, onLost);
    if (again.ok) again.value.dispose();
    expect(renderer.dispose).toHaveBeenCalledTimes(1);
  });

  it("starts from the stored choice and falls back to 2D for good, logging once", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = renderHook(() => usePreviewRenderer());
    expect(result.current.kind).toBe("webgl2");
    act(() => result.current.fallBack("no WebGL2 context"));
    act(() => result.current.fallBack("WebGL2 context lost"));
    expect(result.current.kind).toBe("2d");
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(WEBGL2_FAILED_MESSAGE, "no WebGL2 context");

    warn.mockClear();
    window.localStorage.setItem("morvane-preview-renderer", "2d");
    const forced = renderHook(() => usePreviewRenderer());
    expect(forced.result.current.kind).toBe("2d");
    act(() => forced.result.current.fallBack("ignored"));
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});
