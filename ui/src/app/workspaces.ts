// Each tool's workspace is a chunk of its own, fetched the first time the tool is opened.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import type { ToolId } from "./tool-catalog";

/** What the frame hands every workspace. */
export interface WorkspaceProps {
  /** True while the tool is the active view; a hidden workspace keeps all its state. */
  active: boolean;
  /** Opens the model download prompt for this tool (the AI tools). */
  onRequestModelDownload?: () => void;
  /** Opens the model download prompt for exactly these models (the pipeline). */
  onRequestModels?: (modelIds: string[]) => void;
}

type Loader = () => Promise<{ default: ComponentType<WorkspaceProps> }>;

const named =
  <K extends string>(load: () => Promise<Record<K, ComponentType<WorkspaceProps>>>, name: K): Loader =>
  () =>
    load().then((module) => ({ default: module[name] }));

const LOADERS: Readonly<Record<ToolId, Loader>> = {
  cutout: named(() => import("@/tools/cutout/cutout-workspace"), "CutoutWorkspace"),
  "remove-bg": named(() => import("@/tools/remove-bg/remove-bg-workspace"), "RemoveBgWorkspace"),
  upscale: named(() => import("@/tools/upscale/upscale-workspace"), "UpscaleWorkspace"),
  eraser: named(() => import("@/tools/eraser/eraser-workspace"), "EraserWorkspace"),
  "face-mosaic": named(() => import("@/tools/face-mosaic/face-mosaic-workspace"), "FaceMosaicWorkspace"),
  crop: named(() => import("@/tools/crop-resize/crop-resize-workspace"), "CropResizeWorkspace"),
  rotate: named(() => import("@/tools/rotate/rotate-workspace"), "RotateWorkspace"),
  split: named(() => import("@/tools/split/split-workspace"), "SplitWorkspace"),
  stitch: named(() => import("@/tools/stitch/stitch-workspace"), "StitchWorkspace"),
  mockup: named(() => import("@/tools/mockup/mockup-workspace"), "MockupWorkspace"),
  compress: named(() => import("@/tools/compress/compress-workspace"), "CompressWorkspace"),
  "gif-editor": named(() => import("@/tools/gif-editor/gif-editor-workspace"), "GifEditorWorkspace"),
  convert: named(() => import("@/tools/convert/convert-workspace"), "ConvertWorkspace"),
  vectorize: named(() => import("@/tools/vectorize/vectorize-workspace"), "VectorizeWorkspace"),
  watermark: named(() => import("@/tools/watermark/watermark-workspace"), "WatermarkWorkspace"),
  rename: named(() => import("@/tools/rename/rename-workspace"), "RenameWorkspace"),
  exif: named(() => import("@/tools/exif/exif-workspace"), "ExifWorkspace"),
  ecommerce: named(() => import("@/tools/white-bg/white-bg-workspace"), "WhiteBgWorkspace"),
  outline: named(() => import("@/tools/outline/outline-workspace"), "OutlineWorkspace"),
  pipeline: named(() => import("@/tools/pipeline/pipeline-workspace"), "PipelineWorkspace"),
};

const cache = new Map<ToolId, LazyExoticComponent<ComponentType<WorkspaceProps>>>();

/** The lazily loaded workspace of a tool; the same component every time, so it loads once. */
export function workspaceFor(id: ToolId): LazyExoticComponent<ComponentType<WorkspaceProps>> {
  let component = cache.get(id);
  if (!component) {
    component = lazy(LOADERS[id]);
    cache.set(id, component);
  }
  return component;
}
