// The GIF editor's screen: one GIF opened (or several merged), edited with the tool rail while the
// page plays the result itself and the engine renders a real preview after each pause; then one
// GIF is exported or the frames are split into numbered files. Every rule lives in
// gif-editor-logic.ts; this file wires state, commands and drawing.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import {
  ArrowDown, ArrowUp, CaretsToAxisDashedHorizontal, CaretsToAxisDashedVertical, Clock, Copy, Crop, FolderOpen, Gauge, Layers, Maximize2, Redo2, RotateCcw, RotateCw,
  Scissors, Shrink, Split, Trash2, Undo2, X,
} from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { FilmIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Slider } from "@/components/slider";
import { Switch } from "@/components/switch";
import { toast } from "@/components/toast";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { toAssetUrl } from "@/ipc/asset-url";
import { cn } from "@/lib/cn";
import { useI18n } from "@/i18n/i18n-provider";
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { Translate } from "@/i18n/translate";
import { errorText, isDesktop } from "@/ipc/bridge";
import { copyImage, revealInFinder } from "@/ipc/commands/files";
import { cancelGif, gifClearPreview, gifExport, gifPreview, gifProbe, gifSplitFrames } from "@/ipc/commands/operations";
import type { JsonObject } from "@/ipc/commands/call";
import { invokeCommand } from "@/ipc/bridge";
import { pickFolder } from "@/ipc/dialogs";
import { onRawFileDrop } from "@/ipc/file-drop";
import { formatBytes } from "@/lib/format";
import { basename, dirname, fileExtension, sanitizeFileNamePart } from "@/lib/paths";
import { formatShortcut, usePlatform } from "@/lib/platform";
import { isTextField, useWorkspaceKeys } from "../batch/use-workspace-keys";
import { BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, PanelHint, PanelRow, ParametersPanel, RunArea } from "../batch/workspace-chrome";
import { decodeGif, type DecodedGif } from "./gif-decoder";
import {
  COLORS, CROP_ASPECTS, ExportMemory, FRAME_SKIPS, MAX_FPS, MIB, RequestSequence, SPEEDS, SPLIT_FORMATS, TARGET_DEFAULT_BYTES,
  CROP_HANDLES, CROP_HANDLE_HIT_PX, CROP_HANDLE_PX, TARGET_PRESETS_MB, TARGET_STEP, WIDTH_PRESETS, aspectRatio, cropGrabAt, dragCrop, drawCrop, autoPreviewWait, buildFramePlan, cleanSuffix, commit, cropIsNone,
  defaultParams, documentSummary, exportPath, fittedViewSize, flipHorizontal, flipVertical, formatDuration, isCancelled, moveClip, newHistory, outputSize,
  planSummary, playbackMs, presetOf, redo, resizedClips, rotateBy, rotatedSize, sameState, settleAfterClips, sourceRectToView, splitFolder,
  splitPrefix, targetBytesFrom, undo, viewRectToSource, withPreset,
  type Clip, type CropAspect, type CropGrab, type CropHandle, type CropRect, type EditorState, type GifEditParams, type GifProbe, type History, type ResizeSpec,
  type SizeUnit, type SplitFormat, type ViewMode,
} from "./gif-editor-logic";
import { coloursReduced } from "./gif-editor-logic";

const TOOL_ID = "gif-editor";
const TOOL_NAMES = ["crop", "rotate", "resize", "trim", "speed", "frames", "compress", "merge", "split"] as const;
type ToolName = (typeof TOOL_NAMES)[number];
const TOOL_ICONS: Record<ToolName, typeof Crop> = {
  crop: Crop, rotate: RotateCw, resize: Maximize2, trim: Scissors, speed: Gauge, frames: Clock, compress: Shrink, merge: Layers, split: Split,
};

interface PreviewShown { path: string; url: string; result: JsonObject; stale: boolean }
type Busy = null | "export" | "split";

const isGif = (path: string) => fileExtension(path) === "gif";
let clipCounter = 0;

async function probeClips(paths: string[]): Promise<Clip[]> {
  const clips: Clip[] = [];
  for (const path of paths) {
    const probe = (await gifProbe(path)) as unknown as GifProbe;
    clips.push({ id: `clip-${++clipCounter}`, probe, dir: dirname(path), url: toAssetUrl(path) });
  }
  return clips;
}

/** The content box (inside the padding) of the element given the returned ref, followed as it resizes. */
function useContentBox(): [{ width: number; height: number } | null, (node: HTMLElement | null) => void] {
  const [box, setBox] = useState<{ width: number; height: number } | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((node: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!node || typeof ResizeObserver === "undefined") return;
    const measure = () => {
      const style = getComputedStyle(node);
      const width = node.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const height = node.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      setBox((old) => (old && old.width === width && old.height === height ? old : { width, height }));
    };
    measure();
    observer.current = new ResizeObserver(measure);
    observer.current.observe(node);
  }, []);
  return [box, ref];
}

/** The settings the engine reads (flipV is always sent false: the screen stores it as flipH + 180°). */
const wireParams = (p: GifEditParams): JsonObject => ({ ...p, flipV: false }) as unknown as JsonObject;

export function GifEditorWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const platform = usePlatform();
  const [history, setHistory] = useState<History | null>(null);
  const [draft, setDraft] = useState<GifEditParams | null>(null); // while a slider is dragged
  const [tool, setTool] = useState<ToolName | null>(null);
  const [view, setView] = useState<ViewMode>("live");
  const [busy, setBusy] = useState<Busy>(null);
  const [cancelling, setCancelling] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [preview, setPreview] = useState<PreviewShown | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [comparing, setComparing] = useState(false);
  const [cropAspect, setCropAspect] = useState<CropAspect>("free");
  const [cropDraft, setCropDraft] = useState<CropRect | null>(null); // in view pixels
  const [trimDraft, setTrimDraft] = useState<[number, number] | null>(null);
  const [lockAspect, setLockAspect] = useState(true);
  const [unit, setUnit] = useState<SizeUnit>("MB");
  const [place, setPlace] = useState<"original" | "folder">("original");
  const [folder, setFolder] = useState<string | null>(null);
  const [suffix, setSuffix] = useState("-edited");
  const [addSuffix, setAddSuffix] = useState(true);
  const [splitFormat, setSplitFormat] = useState<SplitFormat>("png");
  const [splitQuality, setSplitQuality] = useState(90);
  const [splitPlace, setSplitPlace] = useState<"subfolder" | "folder">("subfolder");
  const [splitDir, setSplitDir] = useState<string | null>(null);
  const [lastExport, setLastExport] = useState<string | null>(null);
  const [lastSplit, setLastSplit] = useState<JsonObject | null>(null);
  const [decoded, setDecoded] = useState<DecodedGif | null>(null);
  const sequence = useRef(new RequestSequence());
  const memory = useRef(new ExportMemory());

  const clips = history?.present.clips ?? [];
  const params = draft ?? history?.present.params ?? null;
  const doc = useMemo(() => documentSummary(clips), [clips]);
  const first = clips[0] ?? null;
  const splitMode = tool === "split";
  const running = busy !== null;

  // ---- history ----
  const change = useCallback((next: Partial<EditorState> | ((s: EditorState) => EditorState)) => {
    setDraft(null);
    setHistory((h) => {
      if (!h) return h;
      const target = typeof next === "function" ? next(h.present) : { ...h.present, ...next };
      return commit(h, target);
    });
  }, []);
  const setParams = useCallback((p: GifEditParams) => change({ params: p }), [change]);
  const edit = (patch: Partial<GifEditParams>) => params && setParams({ ...params, ...patch });

  // Any settings change marks a shown preview stale and forgets the export target.
  const stateKey = history ? JSON.stringify([clips.map((c) => c.id), params, place, folder, suffix, addSuffix]) : "";
  const previousKey = useRef(stateKey);
  useEffect(() => {
    if (previousKey.current === stateKey) return;
    previousKey.current = stateKey;
    setPreview((p) => (p && !p.stale ? { ...p, stale: true } : p));
  }, [stateKey]);

  // ---- opening ----
  const load = useCallback(async (paths: string[], mode: "open" | "add") => {
    if (!isDesktop()) {
      toast.error(t("gifEditor.desktopOnly"));
      return;
    }
    const gifs = paths.filter(isGif);
    if (gifs.length < paths.length) toast.error(t("gifEditor.onlyGif"));
    if (gifs.length === 0) return;
    try {
      const loaded = await probeClips(gifs);
      if (mode === "open" || !history) {
        void gifClearPreview();
        setPreview(null);
        setPreviewError(null);
        memory.current.forget();
        setLastExport(null);
        const frames = loaded.reduce((s, c) => s + c.probe.frameCount, 0);
        setHistory(newHistory({ clips: loaded, params: defaultParams(frames) }));
        setTool(null);
      } else {
        change((s) => {
          const next = [...s.clips, ...loaded];
          return { clips: next, params: settleAfterClips(s.clips, next, s.params) };
        });
      }
    } catch (error) {
      toast.error(t("gifEditor.openFailed"), { description: errorText(error) });
    }
  }, [change, history, t]);

  const pickGifs = async (multiple: boolean) => {
    if (!isDesktop()) {
      toast.error(t("gifEditor.desktopOnly"));
      return [] as string[];
    }
    const reply = await invokeCommand<string | string[] | null>("plugin:dialog|open", {
      title: multiple ? t("gifEditor.mergeTitle") : t("gifEditor.openTitle"), multiple, directory: false, filters: [{ name: "GIF", extensions: ["gif"] }],
    });
    return reply == null ? [] : Array.isArray(reply) ? reply : [reply];
  };
  const openGif = async () => {
    const paths = await pickGifs(false);
    if (paths.length) await load(paths, "open");
  };
  const addGifs = async () => {
    const paths = await pickGifs(true);
    if (paths.length) await load(paths, "add");
  };

  useEffect(() => {
    if (!active) return;
    let unlisten: (() => void) | null = null;
    let live = true;
    void onRawFileDrop({
      onEnter: () => setDragOver(true),
      onLeave: () => setDragOver(false),
      onDrop: (paths) => {
        setDragOver(false);
        // A drop opens a new document (several files merged); "Add GIFs" adds to the open one.
        if (!running) void load(paths, "open");
      },
    }).then((u) => (live ? (unlisten = u) : u()));
    return () => {
      live = false;
      unlisten?.();
    };
  }, [active, load, running]);

  // Leaving the screen clears the previews.
  useEffect(() => {
    if (!active) void gifClearPreview();
  }, [active]);

  const closeDocument = () => {
    void cancelGif();
    void gifClearPreview();
    setHistory(null);
    setPreview(null);
    setDecoded(null);
    setTool(null);
  };

  // ---- in-page decoding of the first clip ----
  useEffect(() => {
    if (!first) return;
    let live = true;
    fetch(first.url)
      .then((r) => r.arrayBuffer())
      .then((buf) => live && setDecoded(decodeGif(new Uint8Array(buf))))
      .catch(() => live && setDecoded(null));
    return () => {
      live = false;
    };
  }, [first?.url, first]);

  const plan = useMemo(() => (doc && params ? buildFramePlan(doc.delays, params) : null), [doc, params]);
  const summary = plan ? planSummary(plan) : null;
  const outDims = doc && params ? outputSize(doc, params) : null;

  // ---- automatic preview ----
  const toolBlocks = tool === "crop" || tool === "trim";
  const dragging = draft !== null;
  const wait = params && doc ? autoPreviewWait({ view, busy: running, toolBlocks, splitMode, dragging, doc, clips: clips.length, params }) : null;

  const requestPreview = useCallback(async () => {
    if (!first || !params) return;
    const n = sequence.current.next();
    setPreviewing(true);
    setPreviewError(null);
    try {
      const result = await gifPreview(first.probe.path, clips.map((c) => c.probe.path), wireParams(params));
      if (!sequence.current.isLatest(n)) return;
      const path = String(result.output);
      setPreview({ path, url: `${toAssetUrl(path)}?v=${n}`, result, stale: false });
    } catch (error) {
      if (!sequence.current.isLatest(n)) return;
      const text = errorText(error);
      if (!isCancelled(text)) setPreviewError(text);
    } finally {
      if (sequence.current.isLatest(n)) setPreviewing(false);
    }
  }, [clips, first, params]);

  useEffect(() => {
    if (wait === null) return;
    const timer = window.setTimeout(() => void requestPreview(), wait);
    return () => window.clearTimeout(timer);
  }, [wait, stateKey, requestPreview]);

  // ---- playback ----
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const frameCanvas = useRef<HTMLCanvasElement | null>(null);
  const [playIndex, setPlayIndex] = useState(0);
  useEffect(() => {
    if (!plan || plan.entries.length === 0 || view !== "live") return;
    let i = 0;
    let timer = 0;
    const step = () => {
      setPlayIndex(i);
      const entry = plan.entries[i % plan.entries.length];
      timer = window.setTimeout(() => {
        i = (i + 1) % plan.entries.length;
        step();
      }, playbackMs(entry.delay));
    };
    step();
    return () => window.clearTimeout(timer);
  }, [plan, view]);

  const viewSize = doc && params ? rotatedSize(doc, params.rotateDeg) : null;
  // The live frame fills the stage's free box, turned or not (the original shows unturned).
  const [stageBox, stageRef] = useContentBox();
  const shownSize = doc && viewSize ? (comparing ? { width: doc.width, height: doc.height } : viewSize) : null;
  const liveSize = shownSize && stageBox ? fittedViewSize(shownSize, stageBox) : null;
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !decoded || !plan || !params || !doc) return;
    const entry = plan.entries[playIndex % Math.max(1, plan.entries.length)];
    const frameIndex = comparing ? playIndex % decoded.frameCount : Math.min(entry?.frame ?? 0, decoded.frameCount - 1);
    const rgba = decoded.frame(frameIndex);
    // One frame canvas for the whole playback; the decoder's picture is only read from.
    const src = (frameCanvas.current ??= document.createElement("canvas"));
    if (src.width !== decoded.width || src.height !== decoded.height) {
      src.width = decoded.width;
      src.height = decoded.height;
    }
    src.getContext("2d")?.putImageData(new ImageData(rgba as Uint8ClampedArray<ArrayBuffer>, decoded.width, decoded.height), 0, 0);
    const turn = comparing ? 0 : params.rotateDeg;
    const vs = rotatedSize(doc, turn);
    canvas.width = vs.width;
    canvas.height = vs.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.save();
    ctx.translate(vs.width / 2, vs.height / 2);
    ctx.rotate((turn * Math.PI) / 180);
    if (!comparing && params.flipH) ctx.scale(-1, 1);
    ctx.drawImage(src, -doc.width / 2, -doc.height / 2, doc.width, doc.height);
    ctx.restore();
    if (!comparing && params.crop && tool !== "crop") {
      const r = sourceRectToView(params.crop, doc, params);
      ctx.fillStyle = "rgb(0 0 0 / 0.55)";
      ctx.fillRect(0, 0, vs.width, r.y);
      ctx.fillRect(0, r.y + r.height, vs.width, vs.height - r.y - r.height);
      ctx.fillRect(0, r.y, r.x, r.height);
      ctx.fillRect(r.x + r.width, r.y, vs.width - r.x - r.width, r.height);
    }
  }, [decoded, plan, playIndex, params, doc, comparing, tool]);

  // ---- crop: drawn on the picture, moved by its body, resized by its handles ----
  const cropDrag = useRef<{ grab: CropGrab | "draw"; start: [number, number]; origin: CropRect } | null>(null);
  const [cropHover, setCropHover] = useState<CropGrab | null>(null);
  const toCanvas = (e: ReactPointerEvent<HTMLElement>): [number, number] => {
    const canvas = canvasRef.current!;
    const box = canvas.getBoundingClientRect();
    return [((e.clientX - box.left) / box.width) * canvas.width, ((e.clientY - box.top) / box.height) * canvas.height];
  };
  /** What the pointer would grab: handles keep their screen size whatever the canvas's zoom. */
  const grabAt = (e: ReactPointerEvent<HTMLElement>): CropGrab | null => {
    const canvas = canvasRef.current;
    if (!canvas || !cropDraft) return null;
    const box = canvas.getBoundingClientRect();
    const [x, y] = toCanvas(e);
    return cropGrabAt(cropDraft, x, y, CROP_HANDLE_HIT_PX * (box.width > 0 ? canvas.width / box.width : 1));
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (tool !== "crop" || !canvasRef.current || e.button !== 0) return;
    const start = toCanvas(e);
    const grab = grabAt(e);
    cropDrag.current = grab && cropDraft ? { grab, start, origin: cropDraft } : { grab: "draw", start, origin: { x: start[0], y: start[1], width: 0, height: 0 } };
    try {
      (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
    } catch {
      // A pointer that is no longer down cannot be captured; the drag still follows moves over the stage.
    }
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLElement>) => {
    if (tool !== "crop" || !viewSize) return;
    const drag = cropDrag.current;
    if (!drag) {
      setCropHover(grabAt(e));
      return;
    }
    const [x, y] = toCanvas(e);
    const ratio = aspectRatio(cropAspect, viewSize);
    if (drag.grab === "draw") {
      // A press without a move leaves the rectangle as it was.
      if (Math.abs(x - drag.start[0]) < 1 && Math.abs(y - drag.start[1]) < 1) return;
      setCropDraft(drawCrop(drag.start, [x, y], viewSize, ratio));
    } else {
      setCropDraft(dragCrop(drag.origin, drag.grab, x - drag.start[0], y - drag.start[1], viewSize, drag.grab === "move" ? null : ratio));
    }
  };
  const onPointerUp = () => {
    cropDrag.current = null;
  };
  const applyCrop = () => {
    if (params && doc && cropDraft) {
      const crop = viewRectToSource(cropDraft, doc, params);
      setParams({ ...params, crop: cropIsNone(crop, doc) ? null : crop });
    }
    setCropDraft(null);
    setTool(null);
  };
  const applyTrim = () => {
    if (params && trimDraft) setParams({ ...params, trimStart: trimDraft[0], trimEnd: trimDraft[1] });
    setTrimDraft(null);
    setTool(null);
  };
  const leaveTool = () => {
    setCropDraft(null);
    setTrimDraft(null);
    setTool(null);
  };
  const openTool = (name: ToolName) => {
    if (tool === name) return leaveTool();
    // The crop opens on the current crop (or the whole picture) so its handles can adjust it.
    setCropDraft(name === "crop" && params && doc ? (params.crop ? sourceRectToView(params.crop, doc, params) : { x: 0, y: 0, ...rotatedSize(doc, params.rotateDeg) }) : null);
    setTrimDraft(name === "trim" && params ? [params.trimStart, params.trimEnd] : null);
    setTool(name);
  };

  // ---- export and split ----
  const planned = first ? exportPath(first, { place, folder, suffix: cleanSuffix(suffix), addSuffix }) : null;
  const runExport = async () => {
    if (!first || !params || !planned || running) return;
    if ("problem" in planned) {
      toast.error(planned.problem === "noFolder" ? t("gifEditor.noFolder") : t("gifEditor.required"));
      return;
    }
    const target = memory.current.target(stateKey, planned.path);
    setBusy("export");
    setCancelling(false);
    try {
      const request: JsonObject = { input: first.probe.path, output: target.output, params: wireParams(params), overwrite: target.overwrite };
      if (clips.length > 1) request.inputs = clips.map((c) => c.probe.path);
      const result = await gifExport(request);
      const output = String(result.output);
      memory.current.remember(stateKey, output);
      setLastExport(output);
      const description = `${basename(output)} · ${formatBytes(Number(result.bytesOut))}`;
      if (coloursReduced(result)) toast.warning(t("gifEditor.exported"), { description: `${description} · ${t("gifEditor.warning.coloursReduced")}` });
      else toast.success(t("gifEditor.exported"), { description });
    } catch (error) {
      const text = errorText(error);
      if (isCancelled(text)) toast(t("gifEditor.cancelled"));
      else toast.error(t("gifEditor.exportFailed"), { description: text });
    } finally {
      setBusy(null);
    }
  };
  const outputDir = first ? splitFolder(first, splitPlace, splitDir) : null;
  const runSplit = async () => {
    if (!first || !params || running) return;
    if (!outputDir) {
      toast.error(t("gifEditor.noFolder"));
      return;
    }
    setBusy("split");
    setCancelling(false);
    try {
      const request: JsonObject = {
        input: first.probe.path, outputDir, prefix: sanitizeFileNamePart(splitPrefix(first)) || "frame", format: splitFormat,
        quality: splitQuality, params: wireParams(params),
      };
      if (clips.length > 1) request.inputs = clips.map((c) => c.probe.path);
      const result = await gifSplitFrames(request);
      setLastSplit(result);
      toast.success(t("gifEditor.framesExported"), { description: t("gifEditor.framesDetail", { count: Number(result.frameCount), size: formatBytes(Number(result.totalBytes)) }) });
    } catch (error) {
      const text = errorText(error);
      if (isCancelled(text)) toast(t("gifEditor.cancelled"));
      else toast.error(t("gifEditor.frameFailed"), { description: text });
    } finally {
      setBusy(null);
    }
  };
  const cancelRun = () => {
    setCancelling(true);
    void cancelGif();
  };

  // ---- keys ----
  useWorkspaceKeys(active, { onOpen: () => void openGif(), onRun: () => void (splitMode ? runSplit() : runExport()) });
  useEffect(() => {
    if (!active) return;
    const down = (e: KeyboardEvent) => {
      if (isTextField(e.target) || !history) return;
      const mod = e.ctrlKey || e.metaKey;
      if (mod && (e.key === "z" || e.key === "Z") && !e.shiftKey) {
        e.preventDefault();
        setDraft(null);
        setHistory((h) => (h ? undo(h) : h));
      } else if (mod && (((e.key === "z" || e.key === "Z") && e.shiftKey) || e.key === "y" || e.key === "Y")) {
        e.preventDefault();
        setDraft(null);
        setHistory((h) => (h ? redo(h) : h));
      } else if (e.key === "Enter" && !mod && (tool === "crop" || tool === "trim")) {
        e.preventDefault();
        if (tool === "crop") applyCrop();
        else applyTrim();
      } else if (e.key === "Escape" && tool) {
        e.preventDefault();
        leaveTool();
      } else if (e.key === "\\" && !e.repeat) {
        setComparing(true);
      }
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === "\\") setComparing(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  });

  // ---- rendering ----
  if (!history || !params || !doc || !first) {
    return (
      <BatchWorkspaceSection toolId={TOOL_ID} label={t("gifEditor.title")} active={active}>
        <BatchHeader icon={FilmIcon} title={t("gifEditor.title")} />
        <div className="relative flex min-h-0 flex-1">
          <EmptyDropZone
            icon={FilmIcon}
            title={t("gifEditor.emptyTitle")}
            hint={t("gifEditor.emptyHint")}
            formats={t("gifEditor.formats")}
            actions={
              <Button onClick={() => void openGif()}>
                <FolderOpen className="size-3.5" aria-hidden="true" />
                {t("gifEditor.open")}
              </Button>
            }
            note={formatShortcut("O", { os: platform })}
          />
          <DropOverlay visible={dragOver} title={t("gifEditor.dropTitle")} hint={t("gifEditor.dropHint")} />
        </div>
      </BatchWorkspaceSection>
    );
  }

  const edits = appliedEdits(t, params, doc, clips);
  const extraClips = resizedClips(clips);
  const preset = presetOf(params);
  const sliderProps = (value: number, onDraft: (v: number) => GifEditParams) => ({
    value: [value],
    onValueChange: ([v]: number[]) => v !== undefined && setDraft(onDraft(v)),
    onValueCommit: ([v]: number[]) => v !== undefined && setParams(onDraft(v)),
  });

  const toolPanel = (() => {
    switch (tool) {
      case "crop":
        return (
          <InspectorSection title={t("gifEditor.tools.crop")}>
            <PanelRow label={t("gifEditor.aspect")}>
              <div className="flex flex-wrap gap-1">
                {CROP_ASPECTS.map((a) => (
                  <Button key={a} size="sm" variant={cropAspect === a ? "default" : "outline"} onClick={() => setCropAspect(a)}>
                    {t(`gifEditor.aspects.${a}` as MessageKey)}
                  </Button>
                ))}
              </div>
            </PanelRow>
            <PanelHint>{t("gifEditor.cropHint")}</PanelHint>
            {cropDraft ? <PanelRow label={t("gifEditor.cropSize")} value={`${Math.round(cropDraft.width)} × ${Math.round(cropDraft.height)}`} /> : null}
            <div className="flex gap-1.5">
              <Button size="sm" onClick={applyCrop}>{t("gifEditor.apply")}</Button>
              <Button size="sm" variant="outline" onClick={leaveTool}>{t("gifEditor.cancel")}</Button>
              <Button size="sm" variant="ghost" disabled={!params.crop} onClick={() => { setParams({ ...params, crop: null }); leaveTool(); }}>{t("gifEditor.clearCrop")}</Button>
            </div>
          </InspectorSection>
        );
      case "rotate":
        return (
          <InspectorSection title={t("gifEditor.tools.rotate")}>
            <div className="grid grid-cols-2 gap-1.5">
              <Button size="sm" variant="outline" onClick={() => setParams(rotateBy(params, 270))}><RotateCcw className="size-3.5" />{t("gifEditor.rotateLeft")}</Button>
              <Button size="sm" variant="outline" onClick={() => setParams(rotateBy(params, 90))}><RotateCw className="size-3.5" />{t("gifEditor.rotateRight")}</Button>
              <Button size="sm" variant="outline" onClick={() => setParams(flipHorizontal(params))}><CaretsToAxisDashedVertical className="size-3.5" />{t("gifEditor.flipH")}</Button>
              <Button size="sm" variant="outline" onClick={() => setParams(flipVertical(params))}><CaretsToAxisDashedHorizontal className="size-3.5" />{t("gifEditor.flipV")}</Button>
            </div>
          </InspectorSection>
        );
      case "resize":
        return <ResizePanel params={params} setParams={setParams} lock={lockAspect} setLock={setLockAspect} source={cropSourceSize(params, doc)} />;
      case "trim": {
        const [s, e] = trimDraft ?? [params.trimStart, params.trimEnd];
        const last = Math.max(0, doc.frameCount - 1);
        return (
          <InspectorSection title={t("gifEditor.tools.trim")}>
            <PanelRow label={t("gifEditor.trimStart")} value={`#${s + 1}`}>
              <Slider min={0} max={last} step={1} value={[s]} onValueChange={([v]) => v !== undefined && setTrimDraft([Math.min(v, e), e])} aria-label={t("gifEditor.trimStart")} />
            </PanelRow>
            <PanelRow label={t("gifEditor.trimEnd")} value={`#${e + 1}`}>
              <Slider min={0} max={last} step={1} value={[e]} onValueChange={([v]) => v !== undefined && setTrimDraft([s, Math.max(v, s)])} aria-label={t("gifEditor.trimEnd")} />
            </PanelRow>
            <div className="flex gap-1.5">
              <Button size="sm" onClick={applyTrim}>{t("gifEditor.apply")}</Button>
              <Button size="sm" variant="outline" onClick={leaveTool}>{t("gifEditor.cancel")}</Button>
            </div>
          </InspectorSection>
        );
      }
      case "speed":
        return (
          <InspectorSection title={t("gifEditor.tools.speed")}>
            <PanelRow label={t("gifEditor.speed")} value={`${params.speed}×`}>
              <div className="flex flex-wrap gap-1">
                {SPEEDS.map((v) => (
                  <Button key={v} size="sm" variant={Math.abs(params.speed - v) < 0.0001 ? "default" : "outline"} onClick={() => edit({ speed: v })}>{v}×</Button>
                ))}
              </div>
            </PanelRow>
            <PanelRow label={t("gifEditor.order")}>
              <SegmentedControl
                options={(["forward", "reverse", "pingPong"] as const).map((o) => ({ value: o, label: t(`gifEditor.orders.${o}` as MessageKey) }))}
                value={params.playbackOrder}
                onChange={(o) => edit({ playbackOrder: o, reverse: false })}
              />
            </PanelRow>
          </InspectorSection>
        );
      case "frames":
        return (
          <InspectorSection title={t("gifEditor.tools.frames")}>
            <PanelRow label={t("gifEditor.dropFrames")}>
              <div className="flex flex-wrap gap-1">
                {FRAME_SKIPS.map((v) => (
                  <Button key={v} size="sm" variant={params.frameSkip === v ? "default" : "outline"} onClick={() => edit({ frameSkip: v })}>{t(`gifEditor.skips.${v}` as MessageKey)}</Button>
                ))}
              </div>
            </PanelRow>
            <PanelRow label={t("gifEditor.maxFps")}>
              <div className="flex flex-wrap gap-1">
                {MAX_FPS.map((v) => (
                  <Button key={String(v)} size="sm" variant={params.maxFps === v ? "default" : "outline"} onClick={() => edit({ maxFps: v })}>{v ?? t("gifEditor.unlimited")}</Button>
                ))}
              </div>
            </PanelRow>
            <PanelRow label={t("gifEditor.loop")}>
              <div className="flex flex-wrap gap-1">
                {(["keep", "forever", "once", "count"] as const).map((k) => (
                  <Button key={k} size="sm" variant={params.loopMode.kind === k ? "default" : "outline"}
                    onClick={() => edit({ loopMode: k === "count" ? { kind: "count", times: 3 } : { kind: k } })}>{t(`gifEditor.loops.${k}` as MessageKey)}</Button>
                ))}
              </div>
            </PanelRow>
            {params.loopMode.kind === "count" ? (
              <PanelRow label={t("gifEditor.times")}>
                <Input type="number" min={2} max={65535} value={params.loopMode.times}
                  onChange={(ev) => edit({ loopMode: { kind: "count", times: Math.max(2, Math.min(65535, Number(ev.target.value) || 2)) } })} />
              </PanelRow>
            ) : null}
          </InspectorSection>
        );
      case "compress":
        return (
          <InspectorSection title={t("gifEditor.tools.compress")} hint={t(`gifEditor.presets.${preset}` as MessageKey)}>
            <PanelRow label={t("gifEditor.preset")}>
              <div className="flex flex-wrap gap-1">
                {(["lossless", "light", "balanced", "strong"] as const).map((id) => (
                  <Button key={id} size="sm" variant={preset === id ? "default" : "outline"} onClick={() => setParams(withPreset(params, id))}>{t(`gifEditor.presets.${id}` as MessageKey)}</Button>
                ))}
              </div>
            </PanelRow>
            <PanelRow label={t("gifEditor.lossy")} value={String(params.lossy)}>
              <Slider min={0} max={160} step={5} aria-label={t("gifEditor.lossy")} {...sliderProps(params.lossy, (v) => ({ ...params, lossy: v }))} />
            </PanelRow>
            <PanelRow label={t("gifEditor.colors")}>
              <div className="flex flex-wrap gap-1">
                {COLORS.map((v) => (
                  <Button key={String(v)} size="sm" variant={params.colors === v ? "default" : "outline"} onClick={() => edit({ colors: v })}>{v ?? t("gifEditor.keepOriginal")}</Button>
                ))}
              </div>
            </PanelRow>
            <div className="flex items-center justify-between gap-2">
              <span className="text-[11px] font-medium">{t("gifEditor.targetSize")}</span>
              <Switch size="sm" checked={params.targetBytes !== null} aria-label={t("gifEditor.targetSize")}
                onCheckedChange={(on) => edit({ targetBytes: on ? TARGET_DEFAULT_BYTES : null })} />
            </div>
            {params.targetBytes !== null ? (
              <>
                <div className="flex gap-1">
                  {TARGET_PRESETS_MB.map((mb) => (
                    <Button key={mb} size="sm" variant={params.targetBytes === mb * MIB ? "default" : "outline"} onClick={() => edit({ targetBytes: mb * MIB })}>{mb} MB</Button>
                  ))}
                </div>
                <div className="flex gap-1.5">
                  <Input type="number" step={TARGET_STEP[unit]} aria-label={t("gifEditor.targetSize")}
                    value={Math.round((params.targetBytes / (unit === "MB" ? MIB : 1024)) * 100) / 100}
                    onChange={(ev) => { const b = targetBytesFrom(Number(ev.target.value), unit); if (b !== null) edit({ targetBytes: b }); }} />
                  <SegmentedControl options={[{ value: "KB", label: "KB" }, { value: "MB", label: "MB" }]} value={unit} onChange={(u) => setUnit(u as SizeUnit)} />
                </div>
                <PanelHint>{t("gifEditor.targetHint")}</PanelHint>
              </>
            ) : null}
          </InspectorSection>
        );
      case "merge":
        return (
          <InspectorSection title={t("gifEditor.tools.merge")} hint={clips.length > 1 ? t("gifEditor.mergeCount", { count: clips.length }) : undefined}>
            <ul className="flex flex-col gap-1" aria-label={t("gifEditor.mergeList")}>
              {clips.map((c, i) => (
                <li key={c.id} className="flex items-center gap-1 rounded-md border border-border px-2 py-1 text-[11px]">
                  <span className="min-w-0 flex-1 truncate">{i + 1}. {c.probe.name} <span className="text-muted-foreground">{c.probe.width}×{c.probe.height} · {c.probe.frameCount}f</span></span>
                  <IconButton label={t("gifEditor.moveUp")} disabled={i === 0} onClick={() => reorder(i, i - 1)}><ArrowUp className="size-3" /></IconButton>
                  <IconButton label={t("gifEditor.moveDown")} disabled={i === clips.length - 1} onClick={() => reorder(i, i + 1)}><ArrowDown className="size-3" /></IconButton>
                  <IconButton label={t("gifEditor.remove")} disabled={clips.length === 1} onClick={() => removeClip(i)}><Trash2 className="size-3" /></IconButton>
                </li>
              ))}
            </ul>
            <div className="flex gap-1.5">
              <Button size="sm" variant="outline" onClick={() => void addGifs()}>{t("gifEditor.addGifs")}</Button>
              <Button size="sm" variant="ghost" disabled={clips.length < 2} onClick={() => change((s) => ({ clips: s.clips.slice(0, 1), params: settleAfterClips(s.clips, s.clips.slice(0, 1), s.params) }))}>{t("gifEditor.keepFirst")}</Button>
            </div>
          </InspectorSection>
        );
      case "split":
        return (
          <InspectorSection title={t("gifEditor.tools.split")}>
            <PanelRow label={t("gifEditor.splitFormat")}>
              <SegmentedControl options={SPLIT_FORMATS.map((f) => ({ value: f, label: f.toUpperCase() }))} value={splitFormat} onChange={(f) => setSplitFormat(f as SplitFormat)} />
            </PanelRow>
            {splitFormat === "jpg" || splitFormat === "webp" ? (
              <PanelRow label={t("gifEditor.quality")} value={String(splitQuality)}>
                <Slider min={10} max={100} step={1} value={[splitQuality]} onValueChange={([v]) => v !== undefined && setSplitQuality(v)} aria-label={t("gifEditor.quality")} />
              </PanelRow>
            ) : null}
            <PanelRow label={t("gifEditor.splitFolder")}>
              <SegmentedControl options={[{ value: "subfolder", label: t("gifEditor.sameSubfolder") }, { value: "folder", label: t("gifEditor.chooseFolder") }]} value={splitPlace}
                onChange={async (v) => { setSplitPlace(v as "subfolder" | "folder"); if (v === "folder" && !splitDir) setSplitDir(await pickFolder(t("gifEditor.chooseFolder"))); }} />
            </PanelRow>
            <p data-slot="split-folder" className="font-mono text-[10.5px] break-all text-muted-foreground">{outputDir ?? t("gifEditor.noFolder")}</p>
            <PanelHint>{t("gifEditor.splitNote")}</PanelHint>
            {lastSplit ? (
              <Button size="sm" variant="outline" onClick={() => void revealInFinder(String(lastSplit.firstFile || lastSplit.outputDir))}>{t("gifEditor.openFolder")}</Button>
            ) : null}
          </InspectorSection>
        );
      default:
        return null;
    }
  })();

  function reorder(from: number, to: number) {
    change((s) => {
      const next = moveClip(s.clips, from, to);
      return { clips: next, params: settleAfterClips(s.clips, next, s.params) };
    });
  }
  function removeClip(i: number) {
    change((s) => {
      const next = s.clips.filter((_, k) => k !== i);
      return { clips: next, params: settleAfterClips(s.clips, next, s.params) };
    });
  }

  const shortcut = formatShortcut("Enter", { os: platform });
  const footer = splitMode ? (
    <RunArea label={t("gifEditor.splitRun", { count: summary?.frames ?? 0, format: splitFormat.toUpperCase() })} onRun={() => void runSplit()} disabled={running} shortcut={shortcut}
      running={busy === "split"} runningLabel={t("gifEditor.splitting")} cancelLabel={t("gifEditor.cancel")} onCancel={cancelRun} cancelling={cancelling} />
  ) : (
    <RunArea label={t("gifEditor.exportGif")} onRun={() => void runExport()} disabled={running || !planned || "problem" in planned} shortcut={shortcut}
      running={busy === "export"} runningLabel={t("gifEditor.exporting")} cancelLabel={t("gifEditor.cancel")} onCancel={cancelRun} cancelling={cancelling}
      note={lastExport ? (
        <div className="flex gap-1.5">
          <Button size="sm" variant="ghost" onClick={() => void copyImage(lastExport).then(() => toast.success(t("gifEditor.copied")))}><Copy className="size-3" />{t("gifEditor.copyGif")}</Button>
          <Button size="sm" variant="ghost" onClick={() => void revealInFinder(lastExport)}><FolderOpen className="size-3" />{t("gifEditor.reveal")}</Button>
        </div>
      ) : undefined} />
  );

  // The crop is drawn on the live picture, so the crop tool shows it in either view.
  const showPreviewImage = view === "preview" && preview && !comparing && tool !== "crop";
  const cropOverlay = tool === "crop" && cropDraft && viewSize ? cropDraft : null;
  const undoable = history.past.length > 0;
  const redoable = history.future.length > 0;

  return (
    <BatchWorkspaceSection toolId={TOOL_ID} label={t("gifEditor.title")} active={active}>
      <BatchHeader
        icon={FilmIcon}
        title={t("gifEditor.title")}
        count={t("gifEditor.frameCount", { count: doc.frameCount })}
        layoutWidth={192}
        layout={<SegmentedControl options={[{ value: "live", label: t("gifEditor.live") }, { value: "preview", label: t("gifEditor.compressed") }]} value={view} onChange={(v) => setView(v as ViewMode)} />}
        actions={
          <>
            <IconButton label={t("gifEditor.undo")} disabled={!undoable} onClick={() => setHistory((h) => (h ? undo(h) : h))}><Undo2 className="size-3.5" /></IconButton>
            <IconButton label={t("gifEditor.redo")} disabled={!redoable} onClick={() => setHistory((h) => (h ? redo(h) : h))}><Redo2 className="size-3.5" /></IconButton>
            <Button size="sm" variant="outline" onClick={() => void openGif()} disabled={running}><FolderOpen className="size-3.5" />{t("gifEditor.open")}</Button>
            <Button size="sm" variant="outline" onClick={() => void addGifs()} disabled={running}><Layers className="size-3.5" />{t("gifEditor.addGifs")}</Button>
            <IconButton label={t("gifEditor.clear")} onClick={closeDocument} disabled={running}><X className="size-3.5" /></IconButton>
          </>
        }
      />
      <div className="relative flex min-h-0 flex-1">
        <nav aria-label={t("gifEditor.toolRail")} className="flex w-12 shrink-0 flex-col items-center gap-1 border-r border-border bg-background py-2">
          {TOOL_NAMES.map((name) => {
            const Icon = TOOL_ICONS[name];
            return (
              <Tooltip key={name}>
                <TooltipTrigger asChild>
                  <Button variant={tool === name ? "default" : "ghost"} size="icon" className="size-9" aria-label={t(`gifEditor.tools.${name}` as MessageKey)} aria-pressed={tool === name}
                    onClick={() => openTool(name)} disabled={running}>
                    <Icon className="size-4" aria-hidden="true" />
                  </Button>
                </TooltipTrigger>
                <TooltipContent side="right">{t(`gifEditor.tools.${name}` as MessageKey)}</TooltipContent>
              </Tooltip>
            );
          })}
        </nav>
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex h-9 shrink-0 items-center gap-2 border-b border-border px-3 text-[11px] text-muted-foreground">
            <span className="font-medium text-foreground">{first.probe.name}</span>
            <span>{doc.width}×{doc.height} · {formatBytes(doc.sizeBytes)} · {formatDuration(doc.durationMs)}</span>
            <div className="flex-1" />
            {comparing ? <span data-slot="comparing" className="rounded bg-secondary px-1.5 py-px font-medium text-foreground">{t("gifEditor.original")}</span> : <span>{t("gifEditor.compare")}</span>}
            <Button size="sm" variant="ghost" disabled={previewing || running} onClick={() => void requestPreview()}>{preview ? t("gifEditor.refreshPreview") : t("gifEditor.preview")}</Button>
          </div>
          <div ref={stageRef} data-slot="gif-stage" className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden bg-[repeating-conic-gradient(var(--muted)_0_25%,transparent_0_50%)] [background-size:16px_16px] p-6"
            onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}>
            {showPreviewImage ? (
              <img data-slot="gif-preview" src={preview.url} alt={t("gifEditor.preview")} className="h-auto max-h-full w-[min(100%,640px)] object-contain" />
            ) : (
              <div className={cn("relative shrink-0 overflow-hidden touch-none select-none", !liveSize && "w-[min(100%,640px)]")}
                style={{ ...(liveSize ?? {}), ...(tool === "crop" ? { cursor: cropCursor(cropDrag.current?.grab ?? cropHover) } : {}) }}>
                <canvas ref={canvasRef} data-slot="gif-live" className={cn("block shadow-md", liveSize ? "size-full" : "h-auto w-full")} />
                {cropOverlay && viewSize ? <CropFrame rect={cropOverlay} view={viewSize} /> : null}
              </div>
            )}
            <div className="pointer-events-none absolute top-3 left-3 flex flex-col gap-1">
              {previewing ? <span className="rounded-md bg-background/90 px-2 py-1 text-[11px] shadow-sm">{t("gifEditor.previewing")}</span> : null}
              {preview?.stale ? <span data-slot="preview-stale" className="rounded-md bg-warning/15 px-2 py-1 text-[11px] font-medium text-warning shadow-sm">{t("gifEditor.stale")}</span> : null}
              {preview && !preview.stale && coloursReduced(preview.result) ? (
                <span data-slot="preview-warning" className="rounded-md bg-warning/15 px-2 py-1 text-[11px] font-medium text-warning shadow-sm">{t("gifEditor.warning.coloursReduced")}</span>
              ) : null}
              {previewError ? <span className="rounded-md bg-destructive/10 px-2 py-1 text-[11px] font-medium text-destructive shadow-sm" title={previewError}>{t("gifEditor.previewFailed")}</span> : null}
            </div>
          </div>
          <Timeline clips={clips} onRemove={removeClip} onMove={reorder} />
        </div>
        <ParametersPanel title={tool ? t(`gifEditor.tools.${tool}` as MessageKey) : t("gifEditor.output")} resetLabel={t("gifEditor.reset")} resetHint={t("gifEditor.resetHint")} onReset={() => setParams(defaultParams(doc.frameCount))}
          resetDisabled={running || sameState(history.present, { clips, params: defaultParams(doc.frameCount) })} footer={footer}>
          <div className="flex w-[292px] flex-col gap-4 p-3">
            {toolPanel}
            <InspectorSection title={t("gifEditor.output")}>
              <PanelRow label={t("gifEditor.outputDims")} value={outDims ? `${outDims.width} × ${outDims.height}` : "—"} />
              <PanelRow label={t("gifEditor.frames")} value={String(summary?.frames ?? 0)} />
              <PanelRow label={t("gifEditor.duration")} value={formatDuration(summary?.durationMs ?? 0)} />
              <PanelRow label={t("gifEditor.rate")} value={`${summary?.fps ?? 0} fps`} />
              {preview ? <PanelRow label={t("gifEditor.size")} value={`${formatBytes(Number(preview.result.bytesOut))}${preview.stale ? " *" : ""}`} /> : null}
              {summary && summary.dropped > 0 ? <PanelHint>{t("gifEditor.floor", { count: summary.dropped })}</PanelHint> : null}
            </InspectorSection>
            <InspectorSection title={t("gifEditor.applied")}>
              {edits.length === 0 ? <PanelHint>{t("gifEditor.noEdits")}</PanelHint> : (
                <ul className="flex flex-col gap-0.5 text-[11px]">{edits.map((e) => <li key={e}>{e}</li>)}</ul>
              )}
              {extraClips.length > 0 ? <PanelHint>{t("gifEditor.scaledToFit", { base: `${doc.width}×${doc.height}` })}</PanelHint> : null}
            </InspectorSection>
            {!splitMode ? (
              <InspectorSection title={t("gifEditor.save")}>
                <PanelRow label={t("gifEditor.location")}>
                  <SegmentedControl options={[{ value: "original", label: t("gifEditor.originalFolder") }, { value: "folder", label: t("gifEditor.chooseFolder") }]} value={place}
                    onChange={async (v) => { setPlace(v as "original" | "folder"); if (v === "folder" && !folder) setFolder(await pickFolder(t("gifEditor.chooseFolder"))); }} />
                </PanelRow>
                {place === "folder" ? (
                  <div className="flex items-center gap-2">
                    <span className="min-w-0 flex-1 font-mono text-[10.5px] break-all text-muted-foreground">{folder ?? t("gifEditor.noFolder")}</span>
                    <Button size="sm" variant="outline" onClick={async () => setFolder((await pickFolder(t("gifEditor.chooseFolder"))) ?? folder)}>{t("gifEditor.choose")}</Button>
                  </div>
                ) : null}
                {place === "folder" ? (
                  <div className="flex items-center justify-between gap-2">
                    <span className="text-[11px] font-medium">{t("gifEditor.addSuffix")}</span>
                    <Switch size="sm" checked={addSuffix} onCheckedChange={setAddSuffix} aria-label={t("gifEditor.addSuffix")} />
                  </div>
                ) : null}
                <PanelRow label={t("gifEditor.suffix")}>
                  <Input value={suffix} aria-label={t("gifEditor.suffix")} onChange={(e) => setSuffix(cleanSuffix(e.target.value))} />
                </PanelRow>
                {place === "original" && !suffix ? <PanelHint tone="error">{t("gifEditor.required")}</PanelHint> : null}
              </InspectorSection>
            ) : null}
          </div>
        </ParametersPanel>
        <DropOverlay visible={dragOver} title={t("gifEditor.dropTitle")} hint={t("gifEditor.dropHint")} />
      </div>
    </BatchWorkspaceSection>
  );
}

const cropCursor = (grab: CropGrab | "draw" | null) => (grab === "move" ? "move" : grab && grab !== "draw" ? `${grab}-resize` : "crosshair");

/** The crop being drawn: the outside dimmed, a frame, and a handle on every corner and edge. */
function CropFrame({ rect, view }: { rect: CropRect; view: { width: number; height: number } }) {
  const pct = (v: number, of: number) => `${(v / of) * 100}%`;
  const half = CROP_HANDLE_PX / 2;
  const at = (h: CropHandle) => ({
    left: h.includes("w") ? -half : h.includes("e") ? `calc(100% - ${half}px)` : `calc(50% - ${half}px)`,
    top: h.includes("n") ? -half : h.includes("s") ? `calc(100% - ${half}px)` : `calc(50% - ${half}px)`,
    width: CROP_HANDLE_PX,
    height: CROP_HANDLE_PX,
  });
  const [l, t, r, b] = [pct(rect.x, view.width), pct(rect.y, view.height), pct(rect.x + rect.width, view.width), pct(rect.y + rect.height, view.height)];
  return (
    <>
      {/* The outside dimmed: the whole picture with the crop cut out of it. */}
      <div className="pointer-events-none absolute inset-0 bg-black/45"
        style={{ clipPath: `polygon(0 0, 100% 0, 100% 100%, 0 100%, 0 0, ${l} ${t}, ${l} ${b}, ${r} ${b}, ${r} ${t}, ${l} ${t})` }} />
      <div data-slot="crop-frame" className="pointer-events-none absolute border-2 border-white shadow-[0_0_0_1px_rgba(0,0,0,0.5)]"
        style={{ left: l, top: t, width: pct(rect.width, view.width), height: pct(rect.height, view.height) }}>
        {CROP_HANDLES.map((h) => (
          <span key={h} data-handle={h} className="absolute rounded-sm border border-black/40 bg-white" style={at(h)} />
        ))}
      </div>
    </>
  );
}

function IconButton({ label, onClick, disabled, children }: { label: string; onClick: () => void; disabled?: boolean; children: React.ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="ghost" size="icon" className="size-7" aria-label={label} onClick={onClick} disabled={disabled}>{children}</Button>
      </TooltipTrigger>
      <TooltipContent side="bottom">{label}</TooltipContent>
    </Tooltip>
  );
}

/** The clips in merge order: dragged to reorder, arrow keys move the focused one. */
function Timeline({ clips, onRemove, onMove }: { clips: Clip[]; onRemove: (i: number) => void; onMove: (from: number, to: number) => void }) {
  const { t } = useI18n();
  const dragged = useRef<number | null>(null);
  return (
    <div data-slot="gif-timeline" className="flex h-16 shrink-0 items-center gap-2 overflow-x-auto border-t border-border bg-background px-3">
      {clips.map((c, i) => (
        <div key={c.id} tabIndex={0} draggable
          onDragStart={() => (dragged.current = i)}
          onDragOver={(e) => e.preventDefault()}
          onDrop={() => { if (dragged.current !== null && dragged.current !== i) onMove(dragged.current, i); dragged.current = null; }}
          onKeyDown={(e) => {
            if (e.key === "ArrowLeft" && i > 0) onMove(i, i - 1);
            else if (e.key === "ArrowRight" && i < clips.length - 1) onMove(i, i + 1);
          }}
          className="group flex h-12 shrink-0 items-center gap-2 rounded-md border border-border bg-card px-2 text-[11px] focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
          style={{ minWidth: `${Math.min(260, 90 + c.probe.frameCount)}px` }}>
          <img src={c.url} alt="" className="size-9 rounded object-cover" />
          <div className="min-w-0 flex-1">
            <div className="truncate font-medium">{c.probe.name}</div>
            <div className="text-muted-foreground">{t("gifEditor.clipDetail", { count: c.probe.frameCount, duration: formatDuration(c.probe.totalDurationMs) })}</div>
          </div>
          {clips.length > 1 ? (
            <button type="button" aria-label={`${t("gifEditor.remove")} ${c.probe.name}`} className="opacity-0 group-hover:opacity-100" onClick={() => onRemove(i)}><X className="size-3" /></button>
          ) : null}
        </div>
      ))}
    </div>
  );
}

/** Resize controls: mode, presets and the lock that keeps the cropped picture's aspect ratio. */
function ResizePanel({ params, setParams, lock, setLock, source }: {
  params: GifEditParams; setParams: (p: GifEditParams) => void; lock: boolean; setLock: (on: boolean) => void; source: { width: number; height: number };
}) {
  const { t } = useI18n();
  const r = params.resize;
  const set = (resize: ResizeSpec) => setParams({ ...params, resize });
  const modes = ["none", "width", "height", "maxEdge", "exact"] as const;
  return (
    <InspectorSection title={t("gifEditor.tools.resize")}>
      <div className="flex flex-col gap-1">
        {modes.map((m) => (
          <Button key={m} size="sm" variant={r.mode === m ? "default" : "outline"} className="justify-start"
            onClick={() => set(m === "none" ? { mode: "none" } : m === "width" ? { mode: "width", width: Math.min(640, source.width) } : m === "height" ? { mode: "height", height: Math.min(480, source.height) } : m === "maxEdge" ? { mode: "maxEdge", maxEdge: 800 } : { mode: "exact", width: source.width, height: source.height })}>
            {t(`gifEditor.resizeModes.${m}` as MessageKey)}
          </Button>
        ))}
      </div>
      {r.mode === "width" || r.mode === "exact" ? (
        <div className="flex flex-wrap gap-1">
          {WIDTH_PRESETS.map((w) => (
            <Button key={w} size="sm" variant="outline" onClick={() => set(r.mode === "exact" ? { mode: "exact", width: w, height: lock ? Math.max(1, Math.round((w * source.height) / source.width)) : r.height } : { mode: "width", width: w })}>{w}</Button>
          ))}
        </div>
      ) : null}
      {r.mode === "width" ? <PanelRow label={t("gifEditor.width")}><Input type="number" min={1} max={8192} value={r.width} onChange={(e) => set({ mode: "width", width: clampSide(e.target.value) })} /></PanelRow> : null}
      {r.mode === "height" ? <PanelRow label={t("gifEditor.height")}><Input type="number" min={1} max={8192} value={r.height} onChange={(e) => set({ mode: "height", height: clampSide(e.target.value) })} /></PanelRow> : null}
      {r.mode === "maxEdge" ? <PanelRow label={t("gifEditor.maxEdge")}><Input type="number" min={1} max={8192} value={r.maxEdge} onChange={(e) => set({ mode: "maxEdge", maxEdge: clampSide(e.target.value) })} /></PanelRow> : null}
      {r.mode === "exact" ? (
        <>
          <div className="flex gap-1.5">
            <Input type="number" aria-label={t("gifEditor.width")} value={r.width} onChange={(e) => { const w = clampSide(e.target.value); set({ mode: "exact", width: w, height: lock ? Math.max(1, Math.round((w * source.height) / source.width)) : r.height }); }} />
            <Input type="number" aria-label={t("gifEditor.height")} value={r.height} onChange={(e) => { const h = clampSide(e.target.value); set({ mode: "exact", height: h, width: lock ? Math.max(1, Math.round((h * source.width) / source.height)) : r.width }); }} />
          </div>
          <div className="flex items-center justify-between gap-2">
            <span className="text-[11px] font-medium">{t("gifEditor.lockAspect")}</span>
            <Switch size="sm" checked={lock} onCheckedChange={setLock} aria-label={t("gifEditor.lockAspect")} />
          </div>
        </>
      ) : null}
    </InspectorSection>
  );
}

const clampSide = (text: string) => Math.max(1, Math.min(8192, Math.round(Number(text)) || 1));

/** The picture the resize works on: the crop (turned) or the whole turned canvas. */
function cropSourceSize(p: GifEditParams, doc: { width: number; height: number }) {
  return rotatedSize(p.crop ? { width: p.crop.width, height: p.crop.height } : doc, p.rotateDeg);
}

/** The list of applied edits, in the panel's words. */
function appliedEdits(t: Translate, p: GifEditParams, doc: { width: number; height: number; frameCount: number }, clips: Clip[]): string[] {
  const out: string[] = [];
  if (clips.length > 1) out.push(t("gifEditor.mergeCount", { count: clips.length }));
  if (!cropIsNone(p.crop, doc) && p.crop) out.push(`${t("gifEditor.tools.crop")} ${p.crop.width}×${p.crop.height}`);
  if (p.rotateDeg) out.push(`${t("gifEditor.tools.rotate")} ${p.rotateDeg}°`);
  if (p.flipH) out.push(t("gifEditor.flipH"));
  if (p.resize.mode !== "none") out.push(t(`gifEditor.resizeModes.${p.resize.mode}` as MessageKey));
  if (p.trimStart > 0 || p.trimEnd < doc.frameCount - 1) out.push(`${t("gifEditor.tools.trim")} #${p.trimStart + 1}–#${p.trimEnd + 1}`);
  if (Math.abs(p.speed - 1) > 0.0001) out.push(`${t("gifEditor.speed")} ${p.speed}×`);
  if (p.playbackOrder !== "forward") out.push(t(`gifEditor.orders.${p.playbackOrder}` as MessageKey));
  if (p.frameSkip > 1) out.push(t(`gifEditor.skips.${p.frameSkip}` as MessageKey));
  if (p.maxFps) out.push(`${t("gifEditor.maxFps")} ${p.maxFps}`);
  if (p.loopMode.kind !== "keep") out.push(t(`gifEditor.loops.${p.loopMode.kind}` as MessageKey));
  const preset = presetOf(p);
  if (preset !== "lossless") out.push(`${t("gifEditor.tools.compress")}: ${t(`gifEditor.presets.${preset}` as MessageKey)}`);
  if (p.targetBytes) out.push(`${t("gifEditor.targetSize")} ${formatBytes(p.targetBytes)}`);
  return out;
}
