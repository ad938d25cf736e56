// The command bindings: the arguments each one sends inside the host, and what each one does
// outside it (a fixed value, or a refusal with a fixed text, without contacting anything).
import { describe, expect, it, vi } from "vitest";
import { flush, installFakeHost } from "../support/fake-host";

describe("outside the desktop host", () => {
  it.each([
    ["ai", "upscaleImages", [[]], "Upscaling runs in the desktop app only"],
    ["ai", "removeBgImages", [[]], "Background removal runs in the desktop app only"],
    ["ai", "whiteBgImages", [[]], "Product white-background runs in the desktop app only"],
    ["ai", "detectSubjectBounds", ["/a.png"], "Subject detection runs in the desktop app only"],
    ["ai", "faceMosaicImages", [[]], "Face mosaic runs in the desktop app only"],
    ["sessions", "cutoutExport", [{}], "Freeform cutout runs in the desktop app only"],
    ["sessions", "eraserUndo", ["s1"], "AI Eraser runs in the desktop app only"],
    ["operations", "compressImages", [[]], "Compression runs in the desktop app only"],
    ["operations", "rotateImages", [[]], "Rotate & Flip runs in the desktop app only"],
    ["operations", "stitchImages", [{}], "Image stitching runs in the desktop app only"],
    ["operations", "vectorizeExport", [{}], "Image to SVG runs in the desktop app only"],
    ["operations", "gifProbe", ["/a.gif"], "GIF editor runs in the desktop app only"],
    ["operations", "pipelineRun", [{}], "Pipeline runs in the desktop app only"],
    ["metadata", "exifCleanImages", [[]], "EXIF cleaner runs in the desktop app only"],
    ["metadata", "renameUndo", [], "Batch rename runs in the desktop app only"],
    ["models", "downloadModel", ["m"], "Model downloads run in the desktop app only"],
    ["models", "deleteModel", ["m"], "Model management runs in the desktop app only"],
    ["models", "openModelsDir", [], "Models folder is available in the desktop app only"],
    ["mockup", "mockupExport", [{}], "Screen Mockup export runs in the desktop app only"],
  ])("%s.%s rejects with its text", async (module, name, args, text) => {
    const bindings = (await import(`@/ipc/commands/${module}.ts`)) as Record<string, (...a: unknown[]) => Promise<unknown>>;
    await expect(bindings[name]!(...args)).rejects.toThrow(text);
  });

  it("gives the neutral values", async () => {
    const ai = await import("@/ipc/commands/ai");
    const files = await import("@/ipc/commands/files");
    const sessions = await import("@/ipc/commands/sessions");
    const mockup = await import("@/ipc/commands/mockup");
    const metadata = await import("@/ipc/commands/metadata");
    const operations = await import("@/ipc/commands/operations");
    expect(await files.appInfo()).toBeNull();
    expect(await files.listImages("/x")).toEqual([]);
    expect(await ai.cancelUpscale()).toBe(false);
    expect(await ai.faceDetectBatch(["/a"])).toEqual([]);
    expect(await ai.outlineContourPaths({})).toEqual({ loops: [] });
    expect(await ai.subjectDetectCapabilities()).toEqual({ visionAvailable: false, visionForegroundAvailable: false, platform: "web" });
    expect(await sessions.cutoutPredictMask({})).toEqual({ maskDataUrl: null, hasSelection: false, elapsedMs: 0 });
    expect(await metadata.renameListDirEntries(["/a"])).toEqual({});
    expect(await operations.cropAlphaSnapTargets("/a.png")).toBeNull();
    expect(await mockup.mockupClearCache()).toEqual({ freedBytes: 0, removedFiles: 0, remainingBytes: 0 });
    const sync = await mockup.mockupSyncCatalog(true);
    expect(sync.status).toBe("offlineFallback");
    expect(sync.error).toBeNull();
    expect(sync.catalog).toMatchObject({ source: "snapshot", cacheBytes: 0, cachedVariantKeys: [] });
  });

  it("opens external pages in a new tab without opener or referrer", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const files = await import("@/ipc/commands/files");
    await files.openExternalUrl("https://example.com/docs");
    expect(open).toHaveBeenCalledWith("https://example.com/docs", "_blank", "noopener,noreferrer");
  });

  it("answers dialogs and window queries with nothing", async () => {
    const dialogs = await import("@/ipc/dialogs");
    const win = await import("@/ipc/window");
    expect(await dialogs.pickImages()).toEqual([]);
    expect(await dialogs.pickImage()).toBeNull();
    expect(await dialogs.pickFolder("Choose")).toBeNull();
    expect(await win.isWindowMaximized()).toBe(false);
  });
});

describe("inside the desktop host", () => {
  it("sends exactly the argument keys, leaving undefined members out and keeping null", async () => {
    const host = installFakeHost({ gif_preview: () => ({}), cutout_close_session: () => null, detect_subjects_batch: () => [] });
    const operations = await import("@/ipc/commands/operations");
    const sessions = await import("@/ipc/commands/sessions");
    const ai = await import("@/ipc/commands/ai");
    await operations.gifPreview("/a.gif", ["/a.gif"], { fps: 10 });
    await operations.gifPreview("/a.gif", ["/a.gif", "/b.gif"], {});
    await sessions.cutoutCloseSession(null);
    await ai.detectSubjectsBatch(["/a.png"]);
    expect(host.calls).toEqual([
      { cmd: "gif_preview", args: { input: "/a.gif", params: { fps: 10 } } },
      { cmd: "gif_preview", args: { input: "/a.gif", inputs: ["/a.gif", "/b.gif"], params: {} } },
      { cmd: "cutout_close_session", args: { sessionId: null } },
      { cmd: "detect_subjects_batch", args: { paths: ["/a.png"], engine: "auto" } },
    ]);
  });

  it("passes the back end's error text on unchanged", async () => {
    installFakeHost({
      upscale_images: () => {
        throw "AI model 'x' is not downloaded yet";
      },
    });
    const ai = await import("@/ipc/commands/ai");
    await expect(ai.upscaleImages([{ input: "/a.png" }])).rejects.toBe("AI model 'x' is not downloaded yet");
  });

  it("logs and absorbs the failures of the quiet commands", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fail = () => {
      throw "nope";
    };
    installFakeHost({ app_info: fail, set_window_theme: fail, eraser_close_session: fail, outline_clear_preview: fail, white_bg_clear_preview: fail });
    const files = await import("@/ipc/commands/files");
    const sessions = await import("@/ipc/commands/sessions");
    const ai = await import("@/ipc/commands/ai");
    expect(await files.appInfo()).toBeNull();
    await expect(files.setWindowTheme("dark")).resolves.toBeUndefined();
    await expect(sessions.eraserCloseSession("s")).resolves.toBeUndefined();
    await expect(ai.outlineClearPreview()).resolves.toBeUndefined();
    await expect(ai.whiteBgClearPreview()).rejects.toBe("nope");
    expect(warn.mock.calls.map(([text]) => text)).toEqual(["app_info failed", "set_window_theme failed", "eraser_close_session failed"]);
  });

  it("keeps only supported images from the open dialog", async () => {
    const host = installFakeHost({
      "plugin:dialog|open": (args) => (args.multiple ? ["/a.png", "/notes.txt", "/b.HEIC"] : "/c.txt"),
    });
    const dialogs = await import("@/ipc/dialogs");
    expect(await dialogs.pickImages({ title: "Add images" })).toEqual(["/a.png", "/b.HEIC"]);
    expect(await dialogs.pickImage()).toBeNull();
    expect(host.callsOf("plugin:dialog|open")[0]).toMatchObject({
      title: "Add images",
      multiple: true,
      directory: false,
      filters: [{ name: "Images", extensions: expect.arrayContaining(["png", "heic", "avif"]) }],
    });
  });

  it("window operations log their failure and report not maximised", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeHost({
      "plugin:window|minimize": () => {
        throw "no window";
      },
      "plugin:window|is_maximized": () => {
        throw "no window";
      },
    });
    const win = await import("@/ipc/window");
    await win.minimizeWindow();
    expect(await win.isWindowMaximized()).toBe(false);
    expect(warn).toHaveBeenCalledWith("window minimize failed", "no window");
  });
});

describe("events", () => {
  it("hand payloads to the callback and end the subscription", async () => {
    const host = installFakeHost();
    const events = await import("@/ipc/events");
    const seen: unknown[] = [];
    const stop = await events.onUpscaleProgress((p) => seen.push(p));
    host.emit("morvane://upscale-progress", { index: 0, phase: "running" });
    stop();
    host.emit("morvane://upscale-progress", { index: 0, phase: "done" });
    expect(seen).toEqual([{ index: 0, phase: "running" }]);
  });

  it("a failed subscription warns with its name and gives a function that does nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeHost();
    window.__MORVANE_IPC__!.listen = () => Promise.reject("denied");
    const events = await import("@/ipc/events");
    const stop = await events.onExifCleanProgress(() => {});
    const menu = await events.onCheckUpdates(() => {});
    expect(() => {
      stop();
      menu();
    }).not.toThrow();
    expect(warn.mock.calls.map(([t]) => t)).toEqual(["exif clean progress listener failed", "check-updates menu listener failed"]);
  });

  it("menu events call their callback without arguments", async () => {
    const host = installFakeHost();
    const events = await import("@/ipc/events");
    const callback = vi.fn();
    await events.onShowSettings(callback);
    host.emit("morvane://show-settings", { unexpected: true });
    expect(callback).toHaveBeenCalledWith();
  });
});

describe("file drops", () => {
  it("passes only supported images and treats a drop of none as leaving", async () => {
    const host = installFakeHost();
    const { onFileDrop, onRawFileDrop } = await import("@/ipc/file-drop");
    const handlers = { onEnter: vi.fn(), onDrop: vi.fn(), onLeave: vi.fn() };
    const stop = await onFileDrop(handlers);
    host.emit("host://drag-enter", { paths: [] });
    host.emit("host://drag-enter", { paths: ["/notes.txt"] });
    host.emit("host://drag-drop", { paths: ["/notes.txt", "/a.JPG", "/b.gif"] });
    host.emit("host://drag-drop", { paths: ["/notes.txt"] });
    host.emit("host://drag-leave");
    expect(handlers.onEnter).toHaveBeenCalledTimes(1);
    expect(handlers.onDrop).toHaveBeenCalledExactlyOnceWith(["/a.JPG", "/b.gif"]);
    expect(handlers.onLeave).toHaveBeenCalledTimes(2);
    stop();
    expect(host.listenerCount("host://drag-drop")).toBe(0);

    const raw = { onDrop: vi.fn(), onLeave: vi.fn() };
    await onRawFileDrop(raw);
    host.emit("host://drag-drop", { paths: ["/notes.txt", "/folder"] });
    host.emit("host://drag-drop", { paths: [] });
    expect(raw.onDrop).toHaveBeenCalledExactlyOnceWith(["/notes.txt", "/folder"]);
    expect(raw.onLeave).toHaveBeenCalledTimes(1);
  });
});

describe("system fonts", () => {
  it("replaces an empty list with the built-in one and asks again after a failure", async () => {
    let reply: () => unknown = () => [];
    const host = installFakeHost({ list_system_fonts: () => reply() }, "linux");
    const { listSystemFonts, builtInFonts } = await import("@/ipc/system-fonts");
    expect(await listSystemFonts()).toEqual(builtInFonts("linux"));
    expect(await listSystemFonts()).toEqual(builtInFonts("linux"));
    expect(host.callsOf("list_system_fonts")).toHaveLength(1);
    vi.resetModules();
    installFakeHost({ list_system_fonts: () => reply() });
    const again = await import("@/ipc/system-fonts");
    reply = () => {
      throw "fontconfig missing";
    };
    expect(await again.listSystemFonts()).toEqual(builtInFonts("linux"));
    reply = () => [{ family: "Inter", displayName: "Inter", isUserFont: true }];
    expect(await again.listSystemFonts()).toEqual([{ family: "Inter", displayName: "Inter", isUserFont: true }]);
    await flush();
  });

  it("names the Windows families in Chinese on Windows", async () => {
    const { builtInFonts } = await import("@/ipc/system-fonts");
    expect(builtInFonts("windows").slice(0, 4).map((f) => f.displayName)).toEqual(["微软雅黑", "黑体", "宋体", "楷体"]);
    expect(builtInFonts("macos")[0]!.family).toBe("PingFang SC");
  });
});
