// Outline icons that play a short animation when the pointer enters (or when a parent holding their
// handle asks) and return to rest when it leaves; still when less motion is asked for, and still
// until the animation library has loaded after the first paint.
import type { TargetAndTransition } from "motion/react";
import {
  ArrowRightLeft, Crop, Eraser, Film, GalleryVerticalEnd, Grid3x3, ImageMinus, ImageUpscale, Lasso,
  MonitorSmartphone, PenTool, RotateCw, ScanFace, ShieldOff, ShoppingBag, Shrink, Stamp, Sticker,
  TextCursorInput, Workflow, type LucideIcon,
} from "lucide-react";
import { useCallback, useImperativeHandle, type CSSProperties, type MouseEvent, type Ref } from "react";
import { cn } from "@/lib/cn";
import { useMotion, type MotionModule } from "@/lib/deferred-motion";

export interface AnimatedIconHandle {
  startAnimation: () => void;
  stopAnimation: () => void;
}

export interface AnimatedIconProps {
  size?: number;
  duration?: number;
  isAnimated?: boolean;
  color?: string;
  className?: string;
  style?: CSSProperties;
  onMouseEnter?: (event: MouseEvent<HTMLDivElement>) => void;
  onMouseLeave?: (event: MouseEvent<HTMLDivElement>) => void;
  ref?: Ref<AnimatedIconHandle>;
}

export type AnimatedIcon = (props: AnimatedIconProps) => React.JSX.Element;

const REST: TargetAndTransition = { x: 0, y: 0, rotate: 0, scale: 1 };

type Play = (duration: number) => TargetAndTransition;

interface GlyphProps extends AnimatedIconProps {
  Glyph: LucideIcon;
}

function glyph(Glyph: LucideIcon, size: number) {
  return <Glyph size={size} strokeWidth={2} absoluteStrokeWidth={false} strokeLinecap="round" strokeLinejoin="round" />;
}

/** The icon at rest, before the library is there: the same box and glyph, no handle to drive. */
function StillIcon({ Glyph, size = 24, color = "currentColor", className, style }: GlyphProps) {
  return (
    <div
      data-slot="animated-icon"
      aria-hidden="true"
      className={cn("inline-flex shrink-0 items-center justify-center", className)}
      style={{ width: size, height: size, color, ...style }}
    >
      {glyph(Glyph, size)}
    </div>
  );
}

function MovingIcon({ lib, Glyph, play, size = 24, duration = 1, isAnimated = true, color = "currentColor", className, style, onMouseEnter, onMouseLeave, ref }: GlyphProps & { lib: MotionModule; play: Play }) {
  const controls = lib.useAnimationControls();
  const reduceMotion = lib.useReducedMotion();
  const still = !isAnimated || reduceMotion === true;
  const start = useCallback(() => {
    if (!still) void controls.start(play(duration));
  }, [controls, duration, still, play]);
  const stop = useCallback(() => {
    void controls.start({ ...REST, transition: { duration: 0.18 * duration } });
  }, [controls, duration]);
  useImperativeHandle(ref, () => ({ startAnimation: start, stopAnimation: stop }), [start, stop]);
  // A parent holding the handle drives the animation; it gets the pointer callbacks instead.
  const held = ref != null;
  const Box = lib.motion.div;
  return (
    <Box
      data-slot="animated-icon"
      aria-hidden="true"
      className={cn("inline-flex shrink-0 items-center justify-center", className)}
      style={{ width: size, height: size, color, ...style }}
      animate={controls}
      initial={REST}
      onMouseEnter={(event) => {
        if (held) onMouseEnter?.(event);
        else start();
      }}
      onMouseLeave={(event) => {
        if (held) onMouseLeave?.(event);
        else stop();
      }}
    >
      {glyph(Glyph, size)}
    </Box>
  );
}

/** Makes an animated icon from an outline glyph and the keyframes it plays. */
function animatedIcon(Glyph: LucideIcon, play: Play, displayName: string): AnimatedIcon {
  function Icon(props: AnimatedIconProps) {
    const lib = useMotion();
    return lib ? <MovingIcon {...props} lib={lib} Glyph={Glyph} play={play} /> : <StillIcon {...props} Glyph={Glyph} />;
  }
  Icon.displayName = displayName;
  return Icon;
}

const wiggle = (d: number): TargetAndTransition => ({ rotate: [0, -10, 8, -4, 0], transition: { duration: 0.55 * d, ease: "easeInOut" } });
const hop = (d: number): TargetAndTransition => ({ y: [0, -2.5, 0], transition: { duration: 0.4 * d, ease: "easeOut" } });
const pulse = (d: number): TargetAndTransition => ({ scale: [1, 1.14, 0.96, 1], transition: { duration: 0.5 * d, ease: "easeInOut" } });
const spin = (d: number): TargetAndTransition => ({ rotate: [0, 360], transition: { duration: 0.7 * d, ease: [0.65, 0, 0.35, 1] } });
const slide = (d: number): TargetAndTransition => ({ x: [0, 2.5, -2.5, 0], transition: { duration: 0.5 * d, ease: "easeInOut" } });
const tilt = (d: number): TargetAndTransition => ({ rotate: [0, -14, 0], y: [0, -1.5, 0], transition: { duration: 0.5 * d, ease: "easeOut" } });

// The six icons the catalogue names for the GIF editor, background removal, mockups, face mosaic,
// EXIF and outline tools.
export const FilmIcon = animatedIcon(Film, slide, "FilmIcon");
export const ImageMinusIcon = animatedIcon(ImageMinus, pulse, "ImageMinusIcon");
export const MonitorSmartphoneIcon = animatedIcon(MonitorSmartphone, hop, "MonitorSmartphoneIcon");
export const ScanFaceIcon = animatedIcon(ScanFace, pulse, "ScanFaceIcon");
export const ShieldOffIcon = animatedIcon(ShieldOff, wiggle, "ShieldOffIcon");
export const StickerIcon = animatedIcon(Sticker, tilt, "StickerIcon");

// The other tools' icons, animated the same way.
export const LassoIcon = animatedIcon(Lasso, wiggle, "LassoIcon");
export const ImageUpscaleIcon = animatedIcon(ImageUpscale, pulse, "ImageUpscaleIcon");
export const EraserIcon = animatedIcon(Eraser, slide, "EraserIcon");
export const CropIcon = animatedIcon(Crop, pulse, "CropIcon");
export const RotateIcon = animatedIcon(RotateCw, spin, "RotateIcon");
export const GridIcon = animatedIcon(Grid3x3, pulse, "GridIcon");
export const StitchIcon = animatedIcon(GalleryVerticalEnd, hop, "StitchIcon");
export const ShrinkIcon = animatedIcon(Shrink, pulse, "ShrinkIcon");
export const ConvertIcon = animatedIcon(ArrowRightLeft, slide, "ConvertIcon");
export const PenToolIcon = animatedIcon(PenTool, tilt, "PenToolIcon");
export const StampIcon = animatedIcon(Stamp, hop, "StampIcon");
export const RenameIcon = animatedIcon(TextCursorInput, slide, "RenameIcon");
export const ShoppingBagIcon = animatedIcon(ShoppingBag, hop, "ShoppingBagIcon");
export const WorkflowIcon = animatedIcon(Workflow, wiggle, "WorkflowIcon");
