// The live sticker on the stage: the picture canvas (the border renderer on the GPU, or its CPU
// twin when WebGL2 is missing, lost or forced off) with the dash overlay canvas on top. Both are
// sized to the displayed size × the device pixel ratio (at most 2, long side at most 1800), so the
// preview stays sharp without drawing more pixels than the screen shows.
//
// For tests and benches: the wrapper ("outline-stage-canvas") carries data-frame (a count of finished
// frames), data-frame-ms (the last frame's drawing time), data-frame-previews (the two preview URLs
// that frame was drawn from), data-frame-workers (how many workers drew it, 0 for the page itself or
// the GPU) and data-renderer; the picture canvas is
// "outline-canvas" (with data-renderer), the overlay "outline-dash-canvas"; readOutlineStage reads
// both back as one picture (a page script can do the same: draw both onto a 2D canvas in order).
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { openWebGl2, usePreviewRenderer, type PreviewRendererKind } from "@/lib/preview-renderer";
import { colourOr, type OutlineConfig, type Rgb } from "./config";
import { HELD_PREVIEW_PAIRS, decodePreviews, renderOutlineFrame, type FrameInput, type PreviewPlanes, type StageBackdrop } from "./compose";
import { dashMetrics, drawDashes, layoutDashes, loopsToBuffer, type OutlineLoop } from "./dashes";
import { outlineCanvasRect, referenceSize, stageBufferSize, stageMapping, type OutlineGeometry } from "./geometry";
import { OutlineGlRenderer } from "./gl";
import { FallbackWorkers } from "./fallback-workers";

/** What shows through transparent pixels: the checkerboard or a "#RRGGBB" colour. */
export type OutlineBackdrop = "checker" | string;

export interface OutlineStageCanvasProps {
  /** The foreground and distance preview URLs of the prepared image. */
  fgUrl: string | null;
  sdfUrl: string | null;
  geometry: OutlineGeometry | null;
  config: OutlineConfig;
  /** The dashed style's loops (work-canvas fractions); null or empty draws the base band only. */
  loops: readonly OutlineLoop[] | null;
  /** The displayed size of the output rectangle in CSS pixels. */
  displayWidth: number;
  displayHeight: number;
  /** Defaults to the window's. */
  devicePixelRatio?: number;
  /** "2d" draws with the fallback whatever the stored preference. */
  forceRenderer?: PreviewRendererKind;
  backdrop: OutlineBackdrop;
  className?: string;
  style?: CSSProperties;
  /** After each finished frame of the picture. */
  onFrame?: (frame: { renderer: PreviewRendererKind; ms: number }) => void;
  /** Called as a frame starts that is drawn later than it is asked for (in workers); the function
   * it returns is called once that frame is drawn (or given up). */
  holdFrame?: () => () => void;
}

/** A fallback frame slower than this moves the fallback into a worker. */
const FRAME_BUDGET_MS = 16;
/** The checkerboard's squares, in CSS pixels (the stage's CSS checkerboard uses 8 px squares). */
const CHECKER_CELL_CSS = 8;

interface LoadedPreviews {
  key: string;
  fg: HTMLImageElement;
  sdf: HTMLImageElement;
  width: number;
  height: number;
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.decoding = "async";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("cannot load preview " + url));
    image.src = url;
  });
}

/** A preview pair decoded into the planes both renderers draw from (about 24 bytes a pixel). */
type DecodedPreviews = { key: string; maxDistancePx: number; planes: PreviewPlanes };

/** Both previews, loaded together; the pair of the current URLs or null while loading. */
function usePreviews(fgUrl: string | null, sdfUrl: string | null): LoadedPreviews | null {
  const [loaded, setLoaded] = useState<LoadedPreviews | null>(null);
  const key = fgUrl && sdfUrl ? fgUrl + "\n" + sdfUrl : null;
  // Started as the new addresses commit, not after the page has painted them.
  useLayoutEffect(() => {
    if (!fgUrl || !sdfUrl || !key) return;
    let alive = true;
    Promise.all([loadImage(fgUrl), loadImage(sdfUrl)])
      .then(([fg, sdf]) => {
        if (!alive) return;
        if (fg.naturalWidth !== sdf.naturalWidth || fg.naturalHeight !== sdf.naturalHeight || fg.naturalWidth === 0) {
          console.warn("outline previews differ in size", fgUrl, sdfUrl);
          return;
        }
        setLoaded({ key, fg, sdf, width: fg.naturalWidth, height: fg.naturalHeight });
      })
      .catch((error: unknown) => console.warn(error instanceof Error ? error.message : String(error)));
    return () => {
      alive = false;
    };
  }, [fgUrl, sdfUrl, key]);
  return loaded && loaded.key === key ? loaded : null;
}

function imagePixels(image: HTMLImageElement, width: number, height: number): Uint8ClampedArray {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("no 2D canvas to read the preview");
  ctx.drawImage(image, 0, 0);
  return ctx.getImageData(0, 0, width, height).data;
}

/** A CSS colour as the page resolves it, through a 1 × 1 canvas (it understands every colour form). */
function resolveCssColour(css: string, fallback: Rgb): Rgb {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) return fallback;
    ctx.fillStyle = "#000";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
    return [r! / 255, g! / 255, b! / 255];
  } catch {
    return fallback;
  }
}

/** The checkerboard's two colours from the theme (the page background, and the border tone mixed
 * over it as the CSS checkerboard does), read off an element of the page. */
function themeChecker(element: HTMLElement | null): { light: Rgb; dark: Rgb } {
  const fallback = { light: [1, 1, 1] as Rgb, dark: [0.9, 0.9, 0.92] as Rgb };
  if (!element || typeof getComputedStyle === "undefined") return fallback;
  const styles = getComputedStyle(element);
  const background = styles.getPropertyValue("--background").trim();
  const border = styles.getPropertyValue("--border").trim();
  if (!background || !border) return fallback;
  const light = resolveCssColour(background, fallback.light);
  const tone = resolveCssColour(border, fallback.dark);
  const mix = (a: number, b: number) => a * 0.2 + b * 0.8;
  return { light, dark: [mix(light[0], tone[0]), mix(light[1], tone[1]), mix(light[2], tone[2])] };
}

export function stageBackdrop(backdrop: OutlineBackdrop, checker: { light: Rgb; dark: Rgb }, ratio: number): StageBackdrop {
  if (backdrop === "checker") return { kind: "checker", light: checker.light, dark: checker.dark, cell: CHECKER_CELL_CSS * ratio };
  return { kind: "color", rgb: colourOr(backdrop, [1, 1, 1]) };
}

const toCss = ([r, g, b]: Rgb) => `rgb(${Math.round(r * 255)}, ${Math.round(g * 255)}, ${Math.round(b * 255)})`;

export function OutlineStageCanvas(props: OutlineStageCanvasProps) {
  const { fgUrl, sdfUrl, geometry, config, loops, displayWidth, displayHeight, forceRenderer, backdrop, className, style, onFrame } = props;
  const wrapperRef = useRef<HTMLDivElement>(null);
  const pictureRef = useRef<HTMLCanvasElement>(null);
  const dashRef = useRef<HTMLCanvasElement>(null);
  const glRef = useRef<OutlineGlRenderer | null>(null);
  const workerRef = useRef<FallbackWorkers | null>(null);
  const frames = useRef(0);
  const [drawnOnce, setDrawnOnce] = useState(false);
  const [glReady, setGlReady] = useState(0);
  const preferred = usePreviewRenderer();
  const kind: PreviewRendererKind = forceRenderer === "2d" ? "2d" : preferred.kind;
  // A pair decoded a moment ago (settings moved back to values the back end still holds) is drawn
  // at once, without loading and decoding its files again.
  const planeCache = useRef<DecodedPreviews[]>([]);
  const pairKey = fgUrl && sdfUrl ? fgUrl + "\n" + sdfUrl : null;
  const held = pairKey && geometry ? (planeCache.current.find((entry) => entry.key === pairKey && entry.maxDistancePx === geometry.maxDistancePx) ?? null) : null;
  const previews = usePreviews(held ? null : fgUrl, held ? null : sdfUrl);
  const ratio = Math.min(props.devicePixelRatio ?? (typeof window === "undefined" ? 1 : window.devicePixelRatio || 1), 2);
  const buffer = stageBufferSize(displayWidth, displayHeight, ratio);
  const holdRef = useRef(props.holdFrame);
  holdRef.current = props.holdFrame;

  // The frame count is written as the frame is drawn, not in a render after it (which would wait
  // behind the page's painting of that very frame).
  const finished = (ms: number, previewsKey: string, workers = 0) => {
    const element = wrapperRef.current;
    frames.current++;
    if (element) {
      element.dataset.frame = String(frames.current);
      element.dataset.frameMs = ms.toFixed(2);
      element.dataset.framePreviews = previewsKey;
      element.dataset.frameWorkers = String(workers);
    }
    if (!drawnOnce) setDrawnOnce(true);
    onFrame?.({ renderer: kind, ms });
  };

  // The workers outlive this render: they report through the latest `finished`.
  const finishedRef = useRef(finished);
  finishedRef.current = finished;

  // The previews are decoded once per preview pair (into float planes both renderers draw from), so a
  // style change costs only the drawing.
  const decoded = useMemo(() => {
    if (!previews || !geometry) return null;
    try {
      const fg = imagePixels(previews.fg, previews.width, previews.height);
      const sdf = imagePixels(previews.sdf, previews.width, previews.height);
      const entry: DecodedPreviews = { key: previews.key, maxDistancePx: geometry.maxDistancePx, planes: decodePreviews(fg, sdf, previews.width, previews.height, geometry.maxDistancePx) };
      planeCache.current = [entry, ...planeCache.current.filter((other) => other.key !== entry.key)].slice(0, HELD_PREVIEW_PAIRS);
      return entry;
    } catch (error) {
      console.warn(error instanceof Error ? error.message : String(error));
      return null;
    }
  }, [previews, geometry?.maxDistancePx]); // eslint-disable-line react-hooks/exhaustive-deps
  const planes = held ?? decoded;

  // The GPU renderer lives as long as its canvas element (the fallback gets a fresh element).
  useEffect(() => {
    const element = pictureRef.current;
    if (kind !== "webgl2" || !element) return;
    const opened = openWebGl2(element, (gl) => new OutlineGlRenderer(gl), () => {
      glRef.current = null;
      preferred.fallBack("WebGL2 context lost");
    });
    if (!opened.ok) {
      preferred.fallBack(opened.reason);
      return;
    }
    glRef.current = opened.value.renderer;
    setGlReady((n) => n + 1);
    return () => {
      glRef.current = null;
      opened.value.dispose();
    };
  }, [kind]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => () => workerRef.current?.terminate(), []);

  const rect = geometry ? outlineCanvasRect(geometry, config) : null;
  const checker = useMemo(() => (backdrop === "checker" ? themeChecker(wrapperRef.current) : { light: [1, 1, 1] as Rgb, dark: [1, 1, 1] as Rgb }), [backdrop, drawnOnce]); // eslint-disable-line react-hooks/exhaustive-deps
  const frameInput: FrameInput | null =
    geometry && rect ? { geometry, config, mapping: stageMapping(geometry, rect, buffer.width, buffer.height), backdrop: stageBackdrop(backdrop, checker, ratio) } : null;
  // The mask settings shape the previews, not a frame drawn from them: moving one waits for the
  // previews it asks for instead of drawing the same frame again.
  const frameKey = frameInput ? JSON.stringify({ ...frameInput, config: { ...frameInput.config, autoCutout: null, denoise: null, smoothness: null } }) : "";

  // The picture, drawn before the browser paints the update that caused it (a passive effect would
  // wait a whole rendering update, and the canvas would show the old frame meanwhile).
  useLayoutEffect(() => {
    const element = pictureRef.current;
    if (!element || !frameInput) return;
    if (element.width !== buffer.width) element.width = buffer.width;
    if (element.height !== buffer.height) element.height = buffer.height;
    if (kind === "webgl2") {
      const gl = glRef.current;
      if (!gl || !planes) return;
      const start = performance.now();
      try {
        gl.setPreviews(planes.planes);
        gl.draw(frameInput);
      } catch (error) {
        preferred.fallBack(error instanceof Error ? error.message : String(error));
        return;
      }
      finished(performance.now() - start, planes.key);
      return;
    }
    const ctx = element.getContext("2d");
    if (!ctx || !planes) return;
    // The workers outlive this effect: bands go to the picture canvas of the moment.
    const put = (pixels: Uint8ClampedArray, width: number, firstRow: number, rowCount: number) => {
      const target = pictureRef.current;
      const context = target?.getContext("2d");
      if (!target || !context || target.width !== width || firstRow + rowCount > target.height) return false;
      context.putImageData(new ImageData(pixels as Uint8ClampedArray<ArrayBuffer>, width, rowCount), 0, firstRow);
      return true;
    };
    if (workerRef.current) {
      workerRef.current.request(planes.key, planes.planes, frameInput);
      return;
    }
    const start = performance.now();
    const image = ctx.createImageData(buffer.width, buffer.height);
    renderOutlineFrame(planes.planes, frameInput, image.data);
    ctx.putImageData(image, 0, 0);
    const ms = performance.now() - start;
    finished(ms, planes.key);
    if (ms > FRAME_BUDGET_MS && typeof Worker !== "undefined") {
      try {
        const workers: FallbackWorkers = new FallbackWorkers(put, (ms, key) => finishedRef.current(ms, key, workers.size), () => holdRef.current?.() ?? (() => {}));
        workerRef.current = workers;
      } catch (error) {
        console.warn("outline fallback worker unavailable:", error instanceof Error ? error.message : String(error));
      }
    }
  }, [kind, glReady, planes, frameKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // The dashes, in buffer pixels.
  const dashed = config.style === "dashed" && !!geometry && !!rect && !!loops && loops.length > 0;
  const dashKey = dashed ? JSON.stringify([loops?.length, rect, buffer, config.dashStrokeRatio, config.dashLengthRatio, config.dashGapRatio, config.dashColor, geometry?.refDim]) : "";
  const dashLoops = dashed ? loops : null;
  useLayoutEffect(() => {
    const element = dashRef.current;
    if (!element) return;
    if (element.width !== buffer.width) element.width = buffer.width;
    if (element.height !== buffer.height) element.height = buffer.height;
    const ctx = element.getContext("2d");
    if (!ctx) return;
    if (!dashLoops || !geometry || !rect) {
      ctx.clearRect(0, 0, element.width, element.height);
      return;
    }
    const scaleX = buffer.width / rect.width, scaleY = buffer.height / rect.height;
    const metrics = dashMetrics(config, referenceSize(geometry), Math.min(scaleX, scaleY));
    const inBuffer = loopsToBuffer(dashLoops, { width: geometry.workWidth, height: geometry.workHeight }, rect, scaleX, scaleY);
    drawDashes(ctx, layoutDashes(inBuffer, metrics), metrics.stroke, toCss(colourOr(config.dashColor, [0.094, 0.094, 0.106])));
  }, [dashKey, dashLoops]); // eslint-disable-line react-hooks/exhaustive-deps

  const shown = { width: Math.max(1, displayWidth), height: Math.max(1, displayHeight) };
  return (
    <div
      ref={wrapperRef}
      data-testid="outline-stage-canvas"
      data-renderer={kind}
      data-frame={0}
      data-frame-ms="0.00"
      data-frame-previews=""
      data-frame-workers={0}
      className={className ? `relative ${className}` : "relative"}
      style={{ ...shown, ...style }}
    >
      <canvas key={kind} ref={pictureRef} data-testid="outline-canvas" data-renderer={kind} className="absolute inset-0 block size-full" style={shown} />
      <canvas ref={dashRef} data-testid="outline-dash-canvas" className="pointer-events-none absolute inset-0 block size-full" style={shown} />
    </div>
  );
}

/** Both canvases of a stage read back at the buffer's size (the picture with the dashes over it),
 * or null when there is no stage. */
export function readOutlineStage(root: ParentNode = document): ImageData | null {
  const picture = root.querySelector<HTMLCanvasElement>('[data-testid="outline-canvas"]');
  const dashes = root.querySelector<HTMLCanvasElement>('[data-testid="outline-dash-canvas"]');
  if (!picture || picture.width === 0) return null;
  const canvas = document.createElement("canvas");
  canvas.width = picture.width;
  canvas.height = picture.height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(picture, 0, 0);
  if (dashes && dashes.width === picture.width && dashes.height === picture.height) ctx.drawImage(dashes, 0, 0);
  return ctx.getImageData(0, 0, canvas.width, canvas.height);
}
