// The cut-out's two panes over one image: "Original", where clicks, boxes and brush strokes edit
// the selection, and "Cutout", the result over its backdrop. Both share one view (zoom and pan
// glide toward their targets); the pictures are `<img>` elements placed with CSS transforms, and
// the masks and marks are painted on pane-sized canvases (see cutout-canvas.ts). The view is kept
// outside React state and applied to the DOM on each animation frame, so zooming does not render
// the screen; it is reported 90 ms after it settles.
//
// API: <CutoutStage ref={handle} image doc tool brush backdrop spaceHeld fastMask hasSelection hoverMask
//        result onCommit onHover onView onZoom labels disabled dark />
//      handle.zoomBy(factor), handle.resetView()
import { useCallback, useEffect, useRef, type PointerEvent as ReactPointerEvent, type Ref } from "react";
import { cn } from "@/lib/cn";
import { paintBackdrop, paintMaskedBackdrop, paintOverlay } from "./cutout-canvas";
import { beginPaint, imageTransform } from "../stage/stage-paint";
import { fitScale, screenToImage, visibleArea, type PixelRect, type Point } from "../stage/stage-view";
import { useStageView, type StageHandle } from "../stage/use-stage-view";
import {
  beginGesture, draftBox, endGesture, moveGesture, viewRect,
  type Backdrop, type Brush, type DocState, type Gesture, type GestureContext, type PointerInput, type ToolMode, type ViewInfo,
} from "./cutout-logic";
import { ViewReporter } from "./cutout-scheduling";

export type { StageHandle } from "../stage/use-stage-view";

/** What the Cutout pane shows: the refined preview (and its detail), or the source under the fast mask. */
export type StageResult =
  | { kind: "refined"; src: string | null; detail: { src: string; rect: PixelRect } | null }
  | { kind: "fast" };

export interface CutoutStageProps {
  ref?: Ref<StageHandle>;
  image: { src: string; width: number; height: number };
  doc: DocState;
  tool: ToolMode;
  brush: Brush;
  backdrop: Backdrop;
  spaceHeld: boolean;
  fastMask: HTMLImageElement | null;
  hasSelection: boolean;
  hoverMask: HTMLImageElement | null;
  result: StageResult;
  /** Editing waits for the session; the view still moves. */
  disabled: boolean;
  dark: boolean;
  labels: { original: string; cutout: string; badge?: string | null };
  onCommit: (next: DocState) => void;
  /** The pointer over the Original pane in image px, or null once it left. */
  onHover: (at: Point | null) => void;
  onView: (info: ViewInfo) => void;
  /** The zoom in percent of the fitted view, once a glide ends. */
  onZoom: (percent: number) => void;
}

export function CutoutStage(props: CutoutStageProps) {
  const { ref, image, onZoom } = props;
  const originalPane = useRef<HTMLDivElement>(null);
  const resultPane = useRef<HTMLDivElement>(null);
  const originalContent = useRef<HTMLDivElement>(null);
  const resultContent = useRef<HTMLDivElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const backCanvas = useRef<HTMLCanvasElement>(null);
  const frontCanvas = useRef<HTMLCanvasElement>(null);
  const scratch = useRef<HTMLCanvasElement | null>(null);
  const root = useRef<HTMLDivElement>(null);
  // Counts the fast masks painted and when the last one was, for the window tests to time a click.
  const painted = useRef<{ mask: HTMLImageElement | null; count: number }>({ mask: null, count: 0 });

  // Everything a frame reads, current as of the last render.
  const latest = useRef(props);
  latest.current = props;

  const gesture = useRef<Gesture | null>(null);
  const cursor = useRef<Point | null>(null);
  const reporter = useRef<ViewReporter<ViewInfo> | null>(null);
  if (!reporter.current) reporter.current = new ViewReporter<ViewInfo>((info) => latest.current.onView(info));

  const stageView = useStageView({
    handle: ref,
    image,
    viewKey: image.src,
    pane: originalPane,
    wheelPanes: () => [originalPane.current, resultPane.current],
    paint: () => paintRef.current(),
    onMoved: () => reportRef.current(),
    onSettled: (zoom) => onZoom(Math.round(zoom * 100)),
  });
  const { pane, placement, schedule, setTarget } = stageView;

  const paint = () => {
    const p = placement();
    if (!p) return;
    const s = latest.current;
    const transform = imageTransform(p);
    if (originalContent.current) originalContent.current.style.transform = transform;
    if (resultContent.current) resultContent.current.style.transform = transform;

    if (overlay.current) {
      const ctx = beginPaint(overlay.current, p);
      if (ctx) {
        if (!scratch.current) scratch.current = document.createElement("canvas");
        const g = gesture.current;
        const draftStroke = g?.kind === "stroke" ? { mode: g.mode, radius: s.brush.radius, hardness: s.brush.hardness, points: g.points } : null;
        const brushTool = (s.tool === "keep" || s.tool === "erase") && !s.spaceHeld;
        const newMask = s.hasSelection && s.fastMask !== null && s.fastMask !== painted.current.mask;
        paintOverlay(ctx, scratch.current, p, {
          mask: s.fastMask,
          hasSelection: s.hasSelection,
          hover: s.hoverMask,
          strokes: s.doc.strokes,
          draftStroke,
          bbox: s.doc.region.bbox,
          draftBox: g ? draftBox(g, p.image) : null,
          points: s.doc.region.points,
          cursor: brushTool && cursor.current && !s.disabled ? { ...cursor.current, radius: s.brush.radius } : null,
        });
        if (newMask && root.current) {
          painted.current = { mask: s.fastMask, count: painted.current.count + 1 };
          root.current.dataset.maskFrame = String(painted.current.count);
          root.current.dataset.maskPaintedAt = String(performance.now());
        }
      }
    }
    if (backCanvas.current) {
      const ctx = beginPaint(backCanvas.current, p);
      if (ctx) paintBackdrop(ctx, p, s.backdrop, s.dark);
    }
    if (frontCanvas.current) {
      const ctx = beginPaint(frontCanvas.current, p);
      if (ctx && s.result.kind === "fast") paintMaskedBackdrop(ctx, p, s.backdrop, s.dark, s.hasSelection ? s.fastMask : null);
    }
  };
  const paintRef = useRef(paint);
  paintRef.current = paint;

  const report = useCallback(() => {
    const p = placement();
    if (!p) return;
    const fit = fitScale(p.pane, p.image);
    reporter.current!.changed({ displayScale: p.scale, fitDisplayScale: fit, rect: viewRect(p.image, visibleArea(p.pane, p.image, p.scale, p.view)) });
  }, [placement]);
  const reportRef = useRef(report);
  reportRef.current = report;

  // A new size or picture is reported.
  useEffect(() => {
    report();
  }, [pane, image.width, image.height, report]);
  useEffect(() => {
    const r = reporter.current!;
    return () => r.dispose();
  }, []);

  // ---- pointer ----

  const inputOf = (el: HTMLElement, event: { clientX: number; clientY: number; button: number; altKey: boolean }): PointerInput | null => {
    const p = placement();
    if (!p) return null;
    const rect = el.getBoundingClientRect();
    const screen = { x: event.clientX - rect.left, y: event.clientY - rect.top };
    return { button: event.button, altKey: event.altKey, screen, image: screenToImage(p.pane, p.image, p.scale, p.view, screen) };
  };

  const contextOf = (): GestureContext | null => {
    const p = placement();
    if (!p) return null;
    const s = latest.current;
    return { tool: s.tool, spaceHeld: s.spaceHeld, image: p.image, displayScale: p.scale, brush: s.brush, view: stageView.view() };
  };

  const applyPan = (g: Gesture) => {
    if (g.kind !== "pan") return;
    setTarget({ ...stageView.view(), panX: g.pan.x, panY: g.pan.y }, true);
  };

  const onPointerDown = (editing: boolean) => (event: ReactPointerEvent<HTMLDivElement>) => {
    const el = event.currentTarget;
    const input = inputOf(el, event);
    const context = contextOf();
    if (!input || !context) return;
    // The result pane only moves the view; so does the Original pane while the session is not ready.
    const panOnly = !editing || latest.current.disabled;
    const started = beginGesture(panOnly ? { ...context, tool: "pan" } : context, input);
    if (!started) return;
    event.preventDefault();
    gesture.current = started;
    try {
      el.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the browser no longer tracks cannot be captured; the gesture still works inside the pane.
    }
    if (started.kind !== "pan") latest.current.onHover(null);
    schedule();
  };

  const onPointerMove = (editing: boolean) => (event: ReactPointerEvent<HTMLDivElement>) => {
    const input = inputOf(event.currentTarget, event);
    const context = contextOf();
    if (!input || !context) return;
    const g = gesture.current;
    if (g) {
      const next = moveGesture(g, context, input);
      gesture.current = next;
      if (next.kind === "pan") applyPan(next);
      else schedule();
      return;
    }
    if (!editing) return;
    cursor.current = input.image;
    latest.current.onHover(input.image);
    schedule();
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    gesture.current = null;
    const input = inputOf(event.currentTarget, event);
    const context = contextOf();
    if (g && input && context) {
      const next = endGesture(g, context, input, latest.current.doc);
      if (next) latest.current.onCommit(next);
    }
    schedule();
  };

  const onPointerCancel = () => {
    gesture.current = null;
    schedule();
  };

  const onPointerLeave = () => {
    cursor.current = null;
    latest.current.onHover(null);
    schedule();
  };

  const { tool, spaceHeld, disabled, result, labels } = props;
  const panning = tool === "pan" || spaceHeld;
  const editCursor = disabled ? "cursor-progress" : panning ? "cursor-grab active:cursor-grabbing" : tool === "ai" ? "cursor-crosshair" : "cursor-none";
  const sized = { width: image.width, height: image.height };
  const paneClass = "relative min-h-0 min-w-0 flex-1 touch-none overflow-hidden rounded-lg border border-border bg-muted/40 select-none";
  const contentClass = "pointer-events-none absolute top-0 left-0 origin-top-left";
  const label = (text: string) => (
    <span className="pointer-events-none absolute top-2 left-2 z-10 rounded-md bg-background/85 px-1.5 py-0.5 text-[10.5px] font-medium text-muted-foreground shadow-sm backdrop-blur-sm">
      {text}
    </span>
  );

  return (
    <div ref={root} data-slot="cutout-stage" data-selection={props.hasSelection} className="flex min-h-0 flex-1 gap-2">
      <div
        ref={originalPane}
        data-slot="cutout-original"
        role="application"
        aria-label={labels.original}
        className={cn(paneClass, editCursor)}
        onPointerDown={onPointerDown(true)}
        onPointerMove={onPointerMove(true)}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onPointerLeave={onPointerLeave}
        onContextMenu={(event) => event.preventDefault()}
      >
        <div ref={originalContent} className={contentClass} style={sized}>
          <img src={image.src} alt="" draggable={false} className="block max-w-none" style={sized} onLoad={schedule} />
        </div>
        <canvas ref={overlay} className="pointer-events-none absolute inset-0 size-full" />
        {label(labels.original)}
      </div>
      <div
        ref={resultPane}
        data-slot="cutout-result"
        data-result={result.kind}
        aria-label={labels.cutout}
        className={cn(paneClass, "cursor-grab active:cursor-grabbing")}
        onPointerDown={onPointerDown(false)}
        onPointerMove={onPointerMove(false)}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onContextMenu={(event) => event.preventDefault()}
      >
        <canvas ref={backCanvas} className="pointer-events-none absolute inset-0 size-full" />
        <div ref={resultContent} className={contentClass} style={sized}>
          {result.kind === "fast" ? (
            <img src={image.src} alt="" draggable={false} className="block max-w-none" style={sized} onLoad={schedule} />
          ) : result.src ? (
            <>
              <img data-slot="cutout-preview" src={result.src} alt="" draggable={false} className="block max-w-none" style={sized} onLoad={schedule} />
              {result.detail ? (
                <img
                  data-slot="cutout-detail"
                  src={result.detail.src}
                  alt=""
                  draggable={false}
                  className="absolute block max-w-none"
                  style={{ left: result.detail.rect.x, top: result.detail.rect.y, width: result.detail.rect.width, height: result.detail.rect.height }}
                />
              ) : null}
            </>
          ) : null}
        </div>
        <canvas ref={frontCanvas} className="pointer-events-none absolute inset-0 size-full" />
        {label(labels.cutout)}
        {labels.badge ? (
          <span className="pointer-events-none absolute top-2 right-2 z-10 rounded-md bg-background/85 px-1.5 py-0.5 text-[10.5px] text-muted-foreground shadow-sm backdrop-blur-sm">
            {labels.badge}
          </span>
        ) : null}
      </div>
    </div>
  );
}
