// The eraser's one pane: the photo (or its latest erased preview) placed with a CSS transform,
// the strokes waiting to be erased tinted over it, and the brush outline. The brush and the
// unmark tool paint strokes in image pixels; Pan, a held Space or the middle button move the
// view; the wheel zooms about the pointer. The view moves on animation frames outside React.
//
// API: <EraserStage ref={handle} image={{src, width, height}} viewKey strokes tool radius spaceHeld
//        comparing disabled badge onPress onStroke onZoom label />
//      handle.zoomBy(factor), handle.resetView()
import { useEffect, useRef, type PointerEvent as ReactPointerEvent, type Ref } from "react";
import { cn } from "@/lib/cn";
import { imageTransform } from "../stage/stage-paint";
import { fitScale, screenToImage, type Point } from "../stage/stage-view";
import { devicePixelRatio, useStageView, type StageHandle } from "../stage/use-stage-view";
import { paintStrokeOverlay, updateStrokeLayer, type StrokeLayer } from "./eraser-canvas";
import { beginStroke, extendStroke, pressAction, zoomPercent, ERASER_WHEEL_RATE, type EraserStroke, type EraserTool } from "./eraser-logic";

export type { StageHandle as EraserStageHandle } from "../stage/use-stage-view";

export interface EraserStageProps {
  ref?: Ref<StageHandle>;
  image: { src: string; width: number; height: number };
  /** Names the open image: a new one starts fitted, a new preview of it keeps the view. */
  viewKey: string;
  /** The strokes shown: pending and being erased. */
  strokes: readonly EraserStroke[];
  tool: EraserTool;
  radius: number;
  spaceHeld: boolean;
  /** The original is shown: no strokes, no painting. */
  comparing: boolean;
  /** Painting waits for the session; the view still moves. */
  disabled: boolean;
  label: string;
  badge: string | null;
  /** A press starts a stroke (the auto-apply wait stops). */
  onPress: () => void;
  onStroke: (stroke: EraserStroke) => void;
  /** The zoom label's percent, once a glide ends or the pane changes. */
  onZoom: (percent: number) => void;
}

type Gesture = { kind: "paint"; stroke: EraserStroke } | { kind: "pan"; from: Point; pan: Point };

export function EraserStage(props: EraserStageProps) {
  const { ref, image } = props;
  const pane = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const layer = useRef<StrokeLayer | null>(null);
  const gesture = useRef<Gesture | null>(null);
  const cursor = useRef<Point | null>(null);
  const latest = useRef(props);
  latest.current = props;

  const percentOf = (zoom: number) => {
    const p = stageView.placement();
    return p ? zoomPercent(fitScale(p.pane, p.image), zoom, devicePixelRatio()) : 100;
  };

  const stageView = useStageView({
    handle: ref,
    image,
    viewKey: props.viewKey,
    pane,
    wheelPanes: () => [pane.current],
    paint: () => paintRef.current(),
    onSettled: (zoom) => latest.current.onZoom(percentOf(zoom)),
    wheelRate: ERASER_WHEEL_RATE,
  });
  const { placement, schedule, setTarget } = stageView;

  const paint = () => {
    const p = placement();
    if (!p) return;
    const s = latest.current;
    if (content.current) content.current.style.transform = imageTransform(p);
    if (!overlay.current) return;
    if (!layer.current && typeof document !== "undefined") {
      layer.current = { canvas: document.createElement("canvas"), strokes: null, draft: null, width: 0, height: 0 };
    }
    const g = gesture.current;
    const shown = !s.comparing && layer.current && updateStrokeLayer(layer.current, p.image, s.strokes, g?.kind === "paint" ? g.stroke : null) ? layer.current : null;
    const painting = (s.tool === "brush" || s.tool === "unmark") && !s.spaceHeld && !s.comparing && !s.disabled;
    paintStrokeOverlay(overlay.current, p, shown, painting && cursor.current ? { ...cursor.current, radius: s.radius } : null);
  };
  const paintRef = useRef(paint);
  paintRef.current = paint;

  // The label follows a new pane size.
  useEffect(() => {
    latest.current.onZoom(percentOf(stageView.view().zoom));
    // percentOf reads the placement of this pane size.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stageView.pane, image.width, image.height]);

  const imagePoint = (el: HTMLElement, event: { clientX: number; clientY: number }): { screen: Point; image: Point } | null => {
    const p = placement();
    if (!p) return null;
    const rect = el.getBoundingClientRect();
    const screen = { x: event.clientX - rect.left, y: event.clientY - rect.top };
    return { screen, image: screenToImage(p.pane, p.image, p.scale, p.view, screen) };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    const at = imagePoint(event.currentTarget, event);
    if (!at) return;
    const s = latest.current;
    const action = pressAction(s.disabled || s.comparing ? "pan" : s.tool, s.spaceHeld, event.button);
    if (!action) return;
    event.preventDefault();
    if (action === "pan") {
      const view = stageView.view();
      gesture.current = { kind: "pan", from: at.screen, pan: { x: view.panX, y: view.panY } };
    } else {
      const tool = s.tool === "unmark" ? "unmark" : "brush";
      gesture.current = { kind: "paint", stroke: beginStroke(tool, s.radius, image, at.image) };
      s.onPress();
    }
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the browser no longer tracks cannot be captured; the gesture still works inside the pane.
    }
    schedule();
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const at = imagePoint(event.currentTarget, event);
    if (!at) return;
    cursor.current = at.image;
    const g = gesture.current;
    if (g?.kind === "pan") {
      setTarget({ ...stageView.view(), panX: g.pan.x + at.screen.x - g.from.x, panY: g.pan.y + at.screen.y - g.from.y }, true);
      return;
    }
    if (g?.kind === "paint") {
      const next = extendStroke(g.stroke, image, at.image);
      if (next !== g.stroke) gesture.current = { kind: "paint", stroke: next };
    }
    schedule();
  };

  const onPointerUp = () => {
    const g = gesture.current;
    gesture.current = null;
    // The released stroke joins the strokes shown before this frame paints without its draft.
    if (g?.kind === "paint") latest.current.onStroke(g.stroke);
    schedule();
  };

  const onPointerCancel = () => {
    gesture.current = null;
    schedule();
  };

  const onPointerLeave = () => {
    cursor.current = null;
    schedule();
  };

  const { tool, spaceHeld, disabled, comparing, label, badge } = props;
  const panning = tool === "pan" || spaceHeld || comparing;
  const paneCursor = disabled ? "cursor-progress" : panning ? "cursor-grab active:cursor-grabbing" : "cursor-none";
  const sized = { width: image.width, height: image.height };

  return (
    <div
      ref={pane}
      data-slot="eraser-stage"
      data-comparing={comparing}
      role="application"
      aria-label={label}
      className={cn("relative min-h-0 min-w-0 flex-1 touch-none overflow-hidden rounded-lg border border-border bg-muted/40 select-none", paneCursor)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onPointerLeave={onPointerLeave}
      onContextMenu={(event) => event.preventDefault()}
    >
      <div ref={content} className="pointer-events-none absolute top-0 left-0 origin-top-left" style={sized}>
        <img data-slot="eraser-picture" src={image.src} alt="" draggable={false} className="block max-w-none" style={sized} onLoad={schedule} />
      </div>
      <canvas ref={overlay} className="pointer-events-none absolute inset-0 size-full" />
      {badge ? (
        <span
          data-slot="eraser-badge"
          className="pointer-events-none absolute top-2 left-2 z-10 rounded-md bg-background/85 px-1.5 py-0.5 text-[10.5px] font-medium text-muted-foreground shadow-sm backdrop-blur-sm"
        >
          {badge}
        </span>
      ) : null}
    </div>
  );
}
