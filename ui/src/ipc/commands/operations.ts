// Bindings of the classic image operations: compression, conversion, resize and crop, rotation,
// splitting, stitching, watermarks, vector tracing, GIF editing and pipelines.
import { call, desktopOnly, quietly, type JsonObject } from "./call";

const no = () => false;
const COMPRESS = desktopOnly("Compression runs in the desktop app only");
const CONVERT = desktopOnly("Conversion runs in the desktop app only");
const RESIZE = desktopOnly("Resize runs in the desktop app only");
const ROTATE = desktopOnly("Rotate & Flip runs in the desktop app only");
const SPLIT = desktopOnly("Image Split runs in the desktop app only");
const STITCH = desktopOnly("Image stitching runs in the desktop app only");
const WATERMARK = desktopOnly("Watermarking runs in the desktop app only");
const VECTORIZE = desktopOnly("Image to SVG runs in the desktop app only");
const GIF = desktopOnly("GIF editor runs in the desktop app only");
const PIPELINE = desktopOnly("Pipeline runs in the desktop app only");

export const compressImages = (requests: JsonObject[]) => call<JsonObject[]>("compress_images", { requests }, COMPRESS);
export const cancelCompress = () => call<boolean>("cancel_compress", {}, no);
export const convertImages = (requests: JsonObject[]) => call<JsonObject[]>("convert_images", { requests }, CONVERT);
export const cancelConvert = () => call<boolean>("cancel_convert", {}, no);

export const resizeImage = (request: JsonObject) => call<JsonObject>("resize_image", { request }, RESIZE);
export const resizeImages = (requests: JsonObject[]) => call<JsonObject[]>("resize_images", { requests }, RESIZE);
export const cancelResize = () => call<boolean>("cancel_resize", {}, no);
export const cropAlphaSnapTargets = (path: string | null | undefined) =>
  path ? call<JsonObject | null>("crop_alpha_snap_targets", { path }, () => null) : Promise.resolve(null);

export const rotateImages = (requests: JsonObject[]) => call<JsonObject[]>("rotate_images", { requests }, ROTATE);
export const cancelRotate = () => call<boolean>("cancel_rotate", {}, no);
export const splitImages = (requests: JsonObject[]) => call<JsonObject[]>("split_images", { requests }, SPLIT);
export const cancelSplit = () => call<boolean>("cancel_split", {}, no);
export const stitchImages = (request: JsonObject) => call<JsonObject>("stitch_images", { request }, STITCH);
export const stitchCopyClipboard = (request: JsonObject) => call<JsonObject>("stitch_copy_clipboard", { request }, STITCH);
export const watermarkImages = (requests: JsonObject[]) => call<JsonObject[]>("watermark_images", { requests }, WATERMARK);
export const cancelWatermark = () => call<boolean>("cancel_watermark", {}, no);

export const vectorizePreview = (request: JsonObject) => call<JsonObject>("vectorize_preview", { request }, VECTORIZE);
export const vectorizeExport = (request: JsonObject) => call<JsonObject>("vectorize_export", { request }, VECTORIZE);
export const vectorizeCopySvg = (request: JsonObject | null) => call<void>("vectorize_copy_svg", { request }, VECTORIZE);
export const vectorizeClearPreview = () =>
  quietly(call<void>("vectorize_clear_preview", {}, () => undefined), "vectorize_clear_preview failed", undefined);

export const gifProbe = (path: string) => call<JsonObject>("gif_probe", { path }, GIF);
/** `inputs` is sent only for more than one clip. */
export const gifPreview = (input: string, inputs: string[] | undefined, params: JsonObject) =>
  call<JsonObject>("gif_preview", { input, inputs: inputs && inputs.length > 1 ? inputs : undefined, params }, GIF);
export const gifExport = (request: JsonObject) => call<JsonObject>("gif_export", { request }, GIF);
export const gifSplitFrames = (request: JsonObject) => call<JsonObject>("gif_split_frames", { request }, GIF);
export const cancelGif = () => call<boolean>("cancel_gif", {}, no);
export const gifClearPreview = () => quietly(call<void>("gif_clear_preview", {}, () => undefined), null, undefined);

export const pipelineRun = (request: JsonObject) => call<JsonObject[]>("pipeline_run", { request }, PIPELINE);
export const cancelPipeline = () => call<boolean>("cancel_pipeline", {}, no);
