// The moving part of a zoomable photo stage: the measured pane, the view that glides toward its
// target on animation frames (kept outside React state, so zooming does not render the screen),
// wheel zoom about the pointer and the middle button kept from the system. The screen paints
// each frame itself from `placement()`.
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type Ref, type RefObject } from "react";
import { fitScale, glideStep, resetView, wheelZoomFactor, zoomBy, zoomLimits, type Size, type StageView } from "./stage-view";
import type { Placement } from "./stage-paint";

export const devicePixelRatio = () => (typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);
const sameView = (a: StageView, b: StageView) => a.zoom === b.zoom && a.panX === b.panX && a.panY === b.panY;

/** What a stage lets its screen do to the view. */
export interface StageHandle {
  /** Zooms about the pane centre. */
  zoomBy: (factor: number) => void;
  /** Back to the fitted, centred view. */
  resetView: () => void;
}

export interface StageViewOptions {
  /** The stage's handle for its screen. */
  handle?: Ref<StageHandle>;
  /** The picture's size. */
  image: { width: number; height: number };
  /** Names the picture: a new one starts fitted and centred (a new look of the same one keeps the view). */
  viewKey: string;
  /** The pane measured (every pane of the stage has its size). */
  pane: RefObject<HTMLElement | null>;
  /** The panes the wheel zooms over. */
  wheelPanes: () => readonly (HTMLElement | null)[];
  /** Paints one frame. */
  paint: () => void;
  /** The view moved: each glide frame and each immediate move. */
  onMoved?: () => void;
  /** A glide ended, or a picture came: the zoom relative to the fitted view. */
  onSettled: (zoom: number) => void;
  /** The plain wheel's zoom rate, when the screen has its own. */
  wheelRate?: number;
}

export interface StageViewControl {
  pane: Size;
  /** Where the picture is now; null before the pane has a size. */
  placement: () => Placement | null;
  /** The view as shown now (mid-glide too). */
  view: () => StageView;
  /** Paints on the next animation frame. */
  schedule: () => void;
  /** Glides toward `next`, or jumps there. */
  setTarget: (next: StageView, immediate?: boolean) => void;
  /** Zooms about the pane centre. */
  zoomBy: (factor: number) => void;
  resetView: () => void;
}

export function useStageView(options: StageViewOptions): StageViewControl {
  const { image, viewKey } = options;
  const latest = useRef(options);
  latest.current = options;
  const [pane, setPane] = useState<Size>({ width: 0, height: 0 });
  const paneRef = useRef(pane);
  paneRef.current = pane;

  const current = useRef<StageView>(resetView());
  const target = useRef<StageView>(resetView());
  const frame = useRef<number | null>(null);
  const lastTick = useRef<number | null>(null);

  const placement = useCallback((): Placement | null => {
    const size = paneRef.current;
    if (size.width <= 0 || size.height <= 0) return null;
    const { width, height } = latest.current.image;
    const fit = fitScale(size, { width, height });
    return { pane: size, image: { width, height }, scale: fit * current.current.zoom, view: current.current, dpr: devicePixelRatio() };
  }, []);

  // One loop: glides the view toward its target, paints, and stops once nothing moves.
  const tick = useCallback((now: number) => {
    frame.current = null;
    if (!sameView(current.current, target.current)) {
      const elapsed = lastTick.current === null ? 16 : now - lastTick.current;
      const step = glideStep(current.current, target.current, elapsed);
      current.current = step.view;
      if (!step.settled) {
        lastTick.current = now;
        frame.current = requestAnimationFrame(tick);
      } else {
        lastTick.current = null;
        latest.current.onSettled(current.current.zoom);
      }
      latest.current.onMoved?.();
    }
    latest.current.paint();
  }, []);

  const schedule = useCallback(() => {
    if (frame.current === null && typeof requestAnimationFrame === "function") frame.current = requestAnimationFrame(tick);
  }, [tick]);

  const limits = useCallback(() => {
    const p = placement();
    return zoomLimits(p ? fitScale(p.pane, p.image) : 1, devicePixelRatio());
  }, [placement]);

  const setTarget = useCallback(
    (next: StageView, immediate = false) => {
      target.current = next;
      if (immediate) {
        current.current = next;
        latest.current.onMoved?.();
      }
      schedule();
    },
    [schedule],
  );

  // A new picture starts fitted and centred.
  useLayoutEffect(() => {
    current.current = resetView();
    target.current = resetView();
    latest.current.onSettled(1);
  }, [viewKey, image.width, image.height]);

  useLayoutEffect(() => {
    const el = latest.current.pane.current;
    if (!el) return;
    const measure = () => {
      const rect = el.getBoundingClientRect();
      setPane((old) => (old.width === rect.width && old.height === rect.height ? old : { width: rect.width, height: rect.height }));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    },
    [],
  );

  // Wheel events must be cancelable, which React's passive listeners are not.
  useEffect(() => {
    const panes = latest.current.wheelPanes().filter((el): el is HTMLElement => el !== null);
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const el = event.currentTarget as HTMLElement;
      const rect = el.getBoundingClientRect();
      const anchor = { x: event.clientX - rect.left - rect.width / 2, y: event.clientY - rect.top - rect.height / 2 };
      setTarget(zoomBy(target.current, wheelZoomFactor(event, latest.current.wheelRate), limits(), anchor));
    };
    // The middle button would start the system's autoscroll or paste.
    const onMouseDown = (event: MouseEvent) => {
      if (event.button === 1) event.preventDefault();
    };
    for (const el of panes) {
      el.addEventListener("wheel", onWheel, { passive: false });
      el.addEventListener("mousedown", onMouseDown);
    }
    return () => {
      for (const el of panes) {
        el.removeEventListener("wheel", onWheel);
        el.removeEventListener("mousedown", onMouseDown);
      }
    };
  }, [limits, setTarget]);

  const zoomAbout = useCallback((factor: number) => setTarget(zoomBy(target.current, factor, limits())), [limits, setTarget]);
  const fitView = useCallback(() => setTarget(resetView()), [setTarget]);
  useImperativeHandle(options.handle, () => ({ zoomBy: zoomAbout, resetView: fitView }), [zoomAbout, fitView]);

  // Any change of what the screen shows repaints on the next frame: asked at commit, so the frame
  // that shows the new DOM paints the canvases too instead of one frame later.
  useLayoutEffect(() => {
    schedule();
  });

  return { pane, placement, view: useCallback(() => current.current, []), schedule, setTarget, zoomBy: zoomAbout, resetView: fitView };
}
