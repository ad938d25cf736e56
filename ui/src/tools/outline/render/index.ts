// The live preview of the outline screen: settings and defaults, the output rectangle and buffer
// sizing, the dash layout and overlay, the CPU renderer, and the stage canvas component.
export {
  DEFAULT_OUTLINE_CONFIG,
  defaultOutlineConfig,
  parseColour,
  outlineStyleExtent,
  type OutlineConfig,
  type OutlineShadowConfig,
  type OutlineOffsetConfig,
  type OutlineStyle,
  type OutlineCanvasMode,
  type OutlineBackgroundMode,
  type Rgb,
} from "./config";
export {
  outlineCanvasRect,
  stageBufferSize,
  smoothingHalfWidth,
  stageMapping,
  referenceSize,
  MAX_BUFFER_SIDE,
  MAX_PIXEL_RATIO,
  type OutlineGeometry,
  type OutlineCanvasRect,
  type StageMapping,
} from "./geometry";
export {
  dashLayout,
  dashMetrics,
  layoutDashes,
  loopsToBuffer,
  drawDashes,
  pointAtArcLength,
  type DashLayout,
  type DashMetrics,
  type OutlineLoop,
  type Point,
} from "./dashes";
export { decodePreviews, planeRows, previewRowsFor, renderOutlineFrame, type PreviewPlanes, type FrameInput, type StageBackdrop } from "./compose";
export { OutlineStageCanvas, readOutlineStage, stageBackdrop, type OutlineStageCanvasProps, type OutlineBackdrop } from "./stage-canvas";
