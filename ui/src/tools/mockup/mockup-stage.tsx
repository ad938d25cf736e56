// The mockup stage: the live preview canvas fitted into the area at a zoom, its top bar, and the
// direct manipulation of the devices on it (drag with a centre snap and guide, corner scaling,
// panning the screen content, Reset). Placement changes spring into place and background and
// device changes cross-fade, unless the system asks for reduced motion. The drawing itself is
// mockup-preview.ts; the maths is mockup-logic.ts.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { LoaderCircle, RotateCcw } from "lucide-react";
import { Button } from "@/components/button";
import { SegmentedControl } from "@/components/segmented-control";
import { useI18n } from "@/i18n/i18n-provider";
import type { Translate } from "@/i18n/translate";
import { toAssetUrl } from "@/ipc/asset-url";
import { cn } from "@/lib/cn";
import { findDeviceAndVariant, variantKey, type DeviceManifest } from "./mockup-devices";
import {
  activeSlot, backgroundImagePaths, canvasDimensionsForPreset, cornerScale, dragOffset, framingDiffersFromDefault, orientationSpin, panFromDrag, placeDeviceBox, resetFraming,
  stageCanvasSize, stepSpin, type DrawnDevice, type MockupSlot, type MockupWorkspaceState, type Spin, type StageZoom,
} from "./mockup-logic";
import type { Update } from "./mockup-panel";
import { drawMockupPreview, previewSize, previewSlotLayout, type PreviewSlot } from "./mockup-preview";
import type { DeviceAssets } from "./use-device-assets";

const PLACEMENT_SPRING = { stiffness: 340, damping: 32 };
const BACKGROUND_FADE_MS = 260;
const DEVICE_FADE_MS = 240;
const FALLBACK_DEVICE = { width: 1600, height: 1000 };

type Drag =
  | { kind: "move"; slotId: string; x: number; y: number; startX: number; startY: number }
  | { kind: "scale"; slotId: string; cx: number; cy: number; start: number; startDistance: number }
  | { kind: "pan"; slotId: string; x: number; y: number; startX: number; startY: number; screenW: number; screenH: number };

function usePrefersReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-reduced-motion: reduce)");
    const change = () => setReduced(query.matches);
    query.addEventListener?.("change", change);
    return () => query.removeEventListener?.("change", change);
  }, []);
  return reduced;
}

/** The box of a slot whose variant the catalog no longer has: its screenshot's size, else a default. */
function fallbackSizeOf(slot: MockupSlot): { width: number; height: number } {
  return slot.item?.width && slot.item.height ? { width: slot.item.width, height: slot.item.height } : FALLBACK_DEVICE;
}

function deviceLabel(manifest: DeviceManifest, slot: MockupSlot, t: Translate): string {
  if (slot.device.kind === "raster") {
    const found = findDeviceAndVariant(manifest, slot.device.deviceId, slot.device.variantId);
    return found ? `${found.device.displayName} · ${found.variant.displayName}` : slot.device.deviceId;
  }
  const shell = slot.device.shell;
  return shell === "card-plain" ? t("mockup.category.none") : t(`mockup.shell.${shell}`);
}

interface Placed {
  offsetX: number;
  offsetY: number;
  deviceScale: number;
  rotationDeg: number;
}
type Motion = Placed & { v: Placed };

const placedOf = (slot: MockupSlot): Placed => ({ offsetX: slot.offsetX, offsetY: slot.offsetY, deviceScale: slot.deviceScale, rotationDeg: slot.rotationDeg });
const KEYS: readonly (keyof Placed)[] = ["offsetX", "offsetY", "deviceScale", "rotationDeg"];

/** One step of a damped spring (unit mass) toward `target`; true once it has come to rest. */
function stepSpring(m: Motion, target: Placed, dt: number): boolean {
  let rest = true;
  for (const k of KEYS) {
    const force = -PLACEMENT_SPRING.stiffness * (m[k] - target[k]) - PLACEMENT_SPRING.damping * m.v[k];
    m.v[k] += force * dt;
    m[k] += m.v[k] * dt;
    const settled = Math.abs(m[k] - target[k]) < (k === "rotationDeg" ? 0.01 : 0.0002) && Math.abs(m.v[k]) < 0.001;
    if (settled) {
      m[k] = target[k];
      m.v[k] = 0;
    } else rest = false;
  }
  return rest;
}

const easeOut = (p: number) => 1 - (1 - p) ** 3;

/** The slots with a drag's uncommitted change laid over its slot. */
function withLive(slots: readonly MockupSlot[], live: { slotId: string; patch: Partial<MockupSlot> } | null): readonly MockupSlot[] {
  if (!live) return slots;
  return slots.map((s) => (s.id === live.slotId ? { ...s, ...live.patch } : s));
}

export function MockupStage({
  state,
  manifest,
  assets,
  interacting,
  update,
  onOpenSlot,
}: {
  state: MockupWorkspaceState;
  manifest: DeviceManifest;
  assets: DeviceAssets;
  /** A panel slider is held: the preview draws at its lighter size. */
  interacting: boolean;
  update: Update;
  onOpenSlot: (slotId: string) => void;
}) {
  const { t } = useI18n();
  const area = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [areaSize, setAreaSize] = useState({ width: 800, height: 600 });
  const [zoom, setZoom] = useState<StageZoom>("fit");
  // The drag lives in refs: its moves redraw the canvas and move the slot's box directly, and the
  // workspace state takes the result on release, so a move costs no render of the screen.
  const dragRef = useRef<Drag | null>(null);
  const liveRef = useRef<{ slotId: string; patch: Partial<MockupSlot> } | null>(null);
  const [dragging, setDragging] = useState(false);
  const [guide, setGuide] = useState({ x: false, y: false });
  const [panMode, setPanMode] = useState(false);
  const reduced = usePrefersReducedMotion();

  const canvasSize = canvasDimensionsForPreset(state.canvasPreset, state.exportScale);
  const shown = stageCanvasSize(areaSize, canvasSize, zoom);
  const scale = shown.width / canvasSize.width;
  const acting = activeSlot(state);
  const multi = state.mode === "multi";

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) setAreaSize({ width: r.width, height: r.height });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // ---- the preview: springs toward the slots' placements, cross-fades on background and device changes ----
  const motions = useRef(new Map<string, Motion>());
  const lastFrames = useRef(new Map<string, { slot: MockupSlot; frame: PreviewSlot["frame"] }>());
  const images = useRef(new Map<string, HTMLImageElement>());
  const fade = useRef<{ snapshot: HTMLCanvasElement; start: number; ms: number; device: boolean } | null>(null);
  // The orientation spin: what each slot last drew, and the spins under way.
  const drawnDevices = useRef(new Map<string, DrawnDevice>());
  const spins = useRef(new Map<string, Spin>());
  const seen = useRef<{ background: string; devices: string } | null>(null);
  const drawRef = useRef<() => void>(() => undefined);

  const screenshot = useCallback((src: string) => {
    let image = images.current.get(src);
    if (!image) {
      image = new Image();
      image.crossOrigin = "anonymous";
      image.onload = () => drawRef.current();
      image.src = src;
      images.current.set(src, image);
    }
    return image.complete && image.naturalWidth > 0 ? image : null;
  }, []);

  const dpr = typeof window.devicePixelRatio === "number" ? window.devicePixelRatio : 1;
  const pixels = previewSize(canvasSize, shown, dpr, interacting || dragging);

  const sceneSlots = useCallback(
    (slots: readonly MockupSlot[], animated: Map<string, Placed>): PreviewSlot[] =>
      slots.map((slot) => {
        const placed = { ...slot, ...(animated.get(slot.id) ?? {}) };
        const image = slot.item ? screenshot(slot.item.previewSrc) : null;
        const imageSize = slot.item?.width && slot.item.height ? { width: slot.item.width, height: slot.item.height } : null;
        if (slot.device.kind !== "raster") return { slot: placed, image, imageSize, frame: null };
        const found = findDeviceAndVariant(manifest, slot.device.deviceId, slot.device.variantId);
        const loaded = found ? assets.frames[variantKey(found.device.id, found.variant.id)] : undefined;
        if (found && loaded) {
          const frame = { ...loaded, variant: found.variant };
          lastFrames.current.set(slot.id, { slot: placed, frame });
          return { slot: placed, image, imageSize, frame };
        }
        // Until the new frame has loaded the slot keeps its previous look.
        const previous = lastFrames.current.get(slot.id);
        return previous ? { slot: { ...previous.slot, ...(animated.get(slot.id) ?? {}) }, image, imageSize, frame: previous.frame } : { slot: placed, image, imageSize, frame: null };
      }),
    [manifest, assets.frames, screenshot],
  );

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const backgroundKey = JSON.stringify(state.background);
    const devicesKey = JSON.stringify(state.slots.map((s) => s.device));
    const previous = seen.current;
    if (!reduced && previous && (previous.background !== backgroundKey || previous.devices !== devicesKey) && canvas.width > 0) {
      const snapshot = document.createElement("canvas");
      snapshot.width = canvas.width;
      snapshot.height = canvas.height;
      snapshot.getContext("2d")?.drawImage(canvas, 0, 0);
      const background = previous.background !== backgroundKey;
      fade.current = { snapshot, start: performance.now(), ms: background ? BACKGROUND_FADE_MS : DEVICE_FADE_MS, device: !background };
    }
    seen.current = { background: backgroundKey, devices: devicesKey };

    let raf = 0;
    let last = performance.now();
    const frame = () => {
      const now = performance.now();
      const dt = Math.min(0.05, (now - last) / 1000);
      last = now;
      let moving = false;
      const slots = withLive(state.slots, liveRef.current);
      const animated = new Map<string, Placed>();
      for (const slot of slots) {
        const target = placedOf(slot);
        let m = motions.current.get(slot.id);
        if (!m || reduced || dragging) {
          m = { ...target, v: { offsetX: 0, offsetY: 0, deviceScale: 0, rotationDeg: 0 } };
          motions.current.set(slot.id, m);
        } else if (!stepSpring(m, target, dt)) moving = true;
        animated.set(slot.id, { offsetX: m.offsetX, offsetY: m.offsetY, deviceScale: m.deviceScale, rotationDeg: m.rotationDeg });
      }
      if (canvas.width !== pixels.width) canvas.width = pixels.width;
      if (canvas.height !== pixels.height) canvas.height = pixels.height;
      const scene = sceneSlots(slots, animated);
      for (const id of [...drawnDevices.current.keys()]) {
        if (!state.slots.some((s) => s.id === id)) {
          drawnDevices.current.delete(id);
          spins.current.delete(id);
        }
      }
      for (const entry of scene) {
        // A raster slot counts once its new frame is drawn, so the spin starts when the new look shows.
        if (entry.slot.device.kind === "raster" && !entry.frame) continue;
        const layout = previewSlotLayout(entry, state);
        if (!layout) continue;
        const id = entry.slot.id;
        const drawn = { deviceId: entry.slot.device.kind === "raster" ? entry.slot.device.deviceId : null, width: layout.box.width, height: layout.box.height };
        const started = orientationSpin(drawnDevices.current.get(id) ?? null, drawn, reduced);
        drawnDevices.current.set(id, drawn);
        if (started) {
          spins.current.set(id, started);
          // The spin is the device change's transition.
          if (fade.current?.device) fade.current = null;
        }
        const spin = spins.current.get(id);
        if (!spin) continue;
        if (reduced || dragging || stepSpin(spin, dt)) spins.current.delete(id);
        else {
          moving = true;
          entry.spin = { angleDeg: spin.angleDeg, sizeFactor: spin.sizeFactor };
        }
      }
      // A move keeps the dragged device's look: its picture is made once and copied along.
      const drag = dragRef.current;
      // Picture backgrounds by their path, once loaded (the canvas's and the window backdrops').
      const backgrounds = new Map<string, HTMLImageElement>();
      for (const path of backgroundImagePaths(state)) {
        const picture = screenshot(toAssetUrl(path));
        if (picture) backgrounds.set(path, picture);
      }
      drawMockupPreview(ctx, { settings: state, slots: scene, images: backgrounds, movingSlotId: drag?.kind === "move" ? drag.slotId : null }, pixels);
      const f = fade.current;
      if (f) {
        const p = Math.min(1, (now - f.start) / f.ms);
        if (p < 1) {
          ctx.globalAlpha = 1 - easeOut(p);
          ctx.drawImage(f.snapshot, 0, 0, pixels.width, pixels.height);
          ctx.globalAlpha = 1;
          moving = true;
        } else fade.current = null;
      }
      if (moving) raf = requestAnimationFrame(frame);
    };
    drawRef.current = () => {
      cancelAnimationFrame(raf);
      raf = requestAnimationFrame(frame);
    };
    frame();
    return () => cancelAnimationFrame(raf);
  }, [state, sceneSlots, pixels.width, pixels.height, reduced, dragging]);

  // ---- interaction ----
  // The handles and the pan follow what the preview draws: a drawn shell with its toolbar above
  // the screenshot, a raster frame at its decoded size once loaded.
  const layoutOf = (slot: MockupSlot) => {
    const imageSize = slot.item?.width && slot.item.height ? { width: slot.item.width, height: slot.item.height } : null;
    const found = slot.device.kind === "raster" ? findDeviceAndVariant(manifest, slot.device.deviceId, slot.device.variantId) : null;
    const loaded = found ? assets.frames[variantKey(found.device.id, found.variant.id)] : undefined;
    const frame = found && loaded ? { ...loaded, variant: found.variant } : null;
    const layout = previewSlotLayout({ slot, image: null, imageSize, frame, variant: found?.variant ?? null }, state);
    if (layout) return layout;
    const box = placeDeviceBox(canvasSize, fallbackSizeOf(slot), slot);
    return { box, screen: box };
  };
  const boxOf = (slot: MockupSlot) => {
    const { box } = layoutOf(slot);
    return { left: box.x * scale, top: box.y * scale, width: box.width * scale, height: box.height * scale };
  };
  const setSlot = (slotId: string, patch: Partial<MockupSlot>) => update((s) => ({ ...s, slots: s.slots.map((x) => (x.id === slotId ? { ...x, ...patch } : x)) }));
  const beginDrag = (next: Drag) => {
    dragRef.current = next;
    liveRef.current = null;
    setDragging(true);
  };
  /** One drag step: the preview redraws on the next animation frame and the slot's box follows at once. */
  const showLive = (slot: MockupSlot, patch: Partial<MockupSlot>) => {
    liveRef.current = { slotId: slot.id, patch: { ...liveRef.current?.patch, ...patch } };
    drawRef.current();
    const el = area.current?.querySelector<HTMLElement>(`[data-slot-id="${slot.id}"]`);
    if (!el) return;
    const box = boxOf({ ...slot, ...liveRef.current.patch });
    el.style.left = `${box.left}px`;
    el.style.top = `${box.top}px`;
    el.style.width = `${box.width}px`;
    el.style.height = `${box.height}px`;
  };
  const showGuide = (x: boolean, y: boolean) => setGuide((g) => (g.x === x && g.y === y ? g : { x, y }));
  const endPan = useCallback(() => setPanMode(false), []);

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (panMode) setPanMode(false);
      else update((s) => (s.selectedSlotId ? { ...s, selectedSlotId: null } : s));
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [panMode, update]);

  const pressSlot = (event: ReactPointerEvent, slot: MockupSlot) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    if (multi && state.selectedSlotId !== slot.id) update((s) => ({ ...s, selectedSlotId: slot.id }));
    if (panMode && acting?.id === slot.id) {
      const { screen } = layoutOf(slot);
      beginDrag({ kind: "pan", slotId: slot.id, x: event.clientX, y: event.clientY, startX: slot.screenPanX, startY: slot.screenPanY, screenW: screen.width * scale, screenH: screen.height * scale });
      return;
    }
    beginDrag({ kind: "move", slotId: slot.id, x: event.clientX, y: event.clientY, startX: slot.offsetX, startY: slot.offsetY });
  };

  const pressCorner = (event: ReactPointerEvent, slot: MockupSlot) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const rect = area.current?.querySelector<HTMLElement>(`[data-slot-id="${slot.id}"]`)?.getBoundingClientRect();
    const cx = rect ? rect.left + rect.width / 2 : event.clientX;
    const cy = rect ? rect.top + rect.height / 2 : event.clientY;
    beginDrag({ kind: "scale", slotId: slot.id, cx, cy, start: slot.deviceScale, startDistance: Math.hypot(event.clientX - cx, event.clientY - cy) });
  };

  const move = (event: ReactPointerEvent) => {
    const drag = dragRef.current;
    if (!drag) return;
    const slot = state.slots.find((s) => s.id === drag.slotId);
    if (!slot) return;
    if (drag.kind === "move") {
      const x = dragOffset(drag.startX, event.clientX - drag.x, shown.width);
      const y = dragOffset(drag.startY, event.clientY - drag.y, shown.height);
      showGuide(x.guide, y.guide);
      showLive(slot, { offsetX: x.value, offsetY: y.value });
    } else if (drag.kind === "scale") {
      showLive(slot, { deviceScale: cornerScale(drag.start, drag.startDistance, Math.hypot(event.clientX - drag.cx, event.clientY - drag.cy)) });
    } else {
      showLive(slot, {
        screenPanX: panFromDrag(drag.startX, event.clientX - drag.x, drag.screenW, slot.screenFit),
        screenPanY: panFromDrag(drag.startY, event.clientY - drag.y, drag.screenH, slot.screenFit),
      });
    }
  };
  const release = () => {
    const live = liveRef.current;
    dragRef.current = null;
    liveRef.current = null;
    if (live) setSlot(live.slotId, live.patch);
    setDragging(false);
    showGuide(false, false);
  };

  const doubleClick = (slot: MockupSlot) => {
    if (!slot.item) onOpenSlot(slot.id);
    else if (slot.screenFit === "cover" || slot.screenFit === "window") setPanMode((p) => !p);
  };

  const canPan = Boolean(acting?.item && (acting.screenFit === "cover" || acting.screenFit === "window"));
  useEffect(() => {
    if (!canPan) setPanMode(false);
  }, [canPan]);

  const loading = state.slots.some((s) => {
    if (s.device.kind !== "raster") return false;
    const found = findDeviceAndVariant(manifest, s.device.deviceId, s.device.variantId);
    return found ? assets.loading.has(variantKey(found.device.id, found.variant.id)) : false;
  });
  const errors = [
    ...new Set(
      state.slots.flatMap((s) => {
        if (s.device.kind !== "raster") return [];
        const found = findDeviceAndVariant(manifest, s.device.deviceId, s.device.variantId);
        const text = found ? assets.errors[variantKey(found.device.id, found.variant.id)] : undefined;
        return text ? [text] : [];
      }),
    ),
  ];
  const selectedIndex = multi ? state.slots.findIndex((s) => s.id === state.selectedSlotId) : -1;
  const ordered = [...state.slots].sort((a, b) => a.zIndex - b.zIndex);

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div data-slot="mockup-stage-bar" className="flex h-9 shrink-0 items-center gap-2 px-3 text-[11px] text-muted-foreground">
        <span className="font-mono tabular-nums">
          {canvasSize.width} × {canvasSize.height}
        </span>
        <span className="rounded bg-secondary px-1.5 font-mono">{state.exportScale >= 2 ? "2×" : "1×"}</span>
        {selectedIndex >= 0 ? <span className="rounded bg-secondary px-1.5">{t("mockup.slot.label", { index: selectedIndex + 1 })}</span> : null}
        {acting ? <span className="min-w-0 truncate text-foreground">{deviceLabel(manifest, acting, t)}</span> : null}
        {loading ? (
          <span className="flex items-center gap-1">
            <LoaderCircle className="size-3 animate-spin" aria-hidden="true" />
            {t("mockup.stage.loading")}
          </span>
        ) : null}
        <div className="min-w-0 flex-1" />
        {canPan ? (
          <Button size="sm" variant={panMode ? "secondary" : "ghost"} aria-pressed={panMode} className="h-7 px-2 text-[11px]" onClick={() => setPanMode((p) => !p)}>
            {panMode ? t("mockup.stage.donePan") : t("mockup.stage.pan")}
          </Button>
        ) : null}
        {framingDiffersFromDefault(state) ? (
          <Button size="sm" variant="ghost" className="h-7 gap-1 px-2 text-[11px]" onClick={() => update(resetFraming)}>
            <RotateCcw className="size-3" aria-hidden="true" />
            {t("mockup.stage.reset")}
          </Button>
        ) : null}
        <div role="group" aria-label={t("mockup.stage.zoom")} className="w-[132px]">
          <SegmentedControl<StageZoom>
            options={[
              { value: "fit", label: t("mockup.stage.fit") },
              { value: "1x", label: "1x" },
              { value: "2x", label: "2x" },
            ]}
            value={zoom}
            onChange={setZoom}
          />
        </div>
      </div>
      {errors.length > 0 ? (
        <p data-slot="mockup-asset-error" role="alert" className="mx-3 mb-1 rounded bg-destructive/10 px-2 py-1 text-[11px] text-destructive">
          {errors.join(" · ")}
        </p>
      ) : null}
      <div
        ref={area}
        data-slot="mockup-stage"
        aria-label={t("mockup.stage.label")}
        className={cn("relative min-h-0 flex-1 overflow-auto", zoom === "fit" && "overflow-hidden")}
        onPointerDown={() => {
          endPan();
          update((s) => (s.selectedSlotId ? { ...s, selectedSlotId: null } : s));
        }}
        onPointerMove={move}
        onPointerUp={release}
        onPointerCancel={release}
      >
        <div className="flex min-h-full min-w-full items-center justify-center" style={{ padding: "44px 28px" }}>
          <div className="relative shrink-0 shadow-lg" style={{ width: shown.width, height: shown.height }}>
            <canvas ref={canvasRef} data-slot="mockup-canvas" className="absolute inset-0 size-full" />
            {guide.x ? <div data-slot="mockup-guide-x" className="pointer-events-none absolute inset-y-0 left-1/2 w-px bg-sky-400" /> : null}
            {guide.y ? <div data-slot="mockup-guide-y" className="pointer-events-none absolute inset-x-0 top-1/2 h-px bg-sky-400" /> : null}
            {ordered.map((slot, index) => {
              const box = boxOf(withLive([slot], liveRef.current)[0]!);
              const selected = multi ? state.selectedSlotId === slot.id : acting?.id === slot.id;
              return (
                <div
                  key={slot.id}
                  data-slot-id={slot.id}
                  data-slot="mockup-slot"
                  className={cn(
                    "absolute touch-none",
                    panMode && selected ? "cursor-grab" : "cursor-move",
                    multi && selected && "outline outline-2 outline-sky-400/70",
                  )}
                  style={{ ...box, zIndex: index + 1, transform: `rotate(${slot.rotationDeg}deg)` }}
                  onPointerDown={(event) => pressSlot(event, slot)}
                  onDoubleClick={() => doubleClick(slot)}
                >
                  {!slot.item ? (
                    <span className="absolute inset-0 flex items-center justify-center text-[11px] font-medium text-white/80">{t("mockup.stage.addImage")}</span>
                  ) : null}
                  {selected && !panMode
                    ? (["left-0 top-0", "right-0 top-0", "left-0 bottom-0", "right-0 bottom-0"] as const).map((corner) => (
                        <span
                          key={corner}
                          data-slot="mockup-corner"
                          className={cn("absolute size-2.5 -translate-1/2 cursor-nwse-resize rounded-full border border-white bg-sky-500", corner, corner.includes("right") && "translate-x-1/2", corner.includes("bottom") && "translate-y-1/2")}
                          onPointerDown={(event) => pressCorner(event, slot)}
                        />
                      ))
                    : null}
                </div>
              );
            })}
          </div>
        </div>
      </div>
    </div>
  );
}
