// Bindings of the AI tools' commands: upscaling, background removal, white background, outline,
// subject detection and face mosaic. Request and result records belong to each tool's screen.
import { call, desktopOnly, quietly, type JsonObject } from "./call";

const UPSCALE = desktopOnly("Upscaling runs in the desktop app only");
const REMOVE_BG = desktopOnly("Background removal runs in the desktop app only");
const WHITE_BG = desktopOnly("Product white-background runs in the desktop app only");
const OUTLINE = desktopOnly("Subject outline runs in the desktop app only");
const SUBJECT = desktopOnly("Subject detection runs in the desktop app only");
const FACE_MOSAIC = desktopOnly("Face mosaic runs in the desktop app only");
const no = () => false;

export const upscaleImages = (requests: JsonObject[]) => call<JsonObject[]>("upscale_images", { requests }, UPSCALE);
export const cancelUpscale = () => call<boolean>("cancel_upscale", {}, no);

export const removeBgImages = (requests: JsonObject[]) => call<JsonObject[]>("remove_bg_images", { requests }, REMOVE_BG);
export const cancelRemoveBg = () => call<boolean>("cancel_remove_bg", {}, no);

export const whiteBgPrepare = (request: JsonObject) => call<JsonObject>("white_bg_prepare", { request }, WHITE_BG);
export const whiteBgImages = (requests: JsonObject[]) => call<JsonObject[]>("white_bg_images", { requests }, WHITE_BG);
/** Its failure is passed on: the white-background screen reports it. */
export const whiteBgClearPreview = () => call<void>("white_bg_clear_preview", {}, () => undefined);
export const cancelWhiteBg = () => call<boolean>("cancel_white_bg", {}, no);

export const outlinePrepare = (request: JsonObject) => call<JsonObject>("outline_prepare", { request }, OUTLINE);
export const outlineContourPaths = (request: JsonObject) =>
  call<{ loops: unknown[] }>("outline_contour_paths", { request }, () => ({ loops: [] }));
export const outlineImages = (requests: JsonObject[]) => call<JsonObject[]>("outline_images", { requests }, OUTLINE);
export const outlineCopy = (request: JsonObject) => call<void>("outline_copy", { request }, OUTLINE);
/** Without paths every outline preview goes; with them, only those images' previews. */
export const outlineClearPreview = (paths?: readonly string[]) =>
  quietly(call<void>("outline_clear_preview", paths ? { paths: [...paths] } : {}, () => undefined), null, undefined);
export const cancelOutline = () => call<boolean>("cancel_outline", {}, no);

export interface SubjectDetectCapabilities {
  visionAvailable: boolean;
  visionForegroundAvailable: boolean;
  platform: string;
}

export const subjectDetectCapabilities = () =>
  call<SubjectDetectCapabilities>("subject_detect_capabilities", {}, () => ({
    visionAvailable: false,
    visionForegroundAvailable: false,
    platform: "web",
  }));
export const detectSubjectBounds = (path: string, engine = "auto") =>
  call<JsonObject>("detect_subject_bounds", { path, engine }, SUBJECT);
export const detectSubjectsBatch = (paths: string[], engine = "auto") =>
  call<JsonObject[]>("detect_subjects_batch", { paths, engine }, SUBJECT);
export const cancelDetectSubjects = () => call<boolean>("cancel_detect_subjects", {}, no);

export const faceDetectBatch = (paths: string[], highRecall = false) =>
  call<JsonObject[]>("face_detect_batch", { paths, highRecall }, () => []);
export const cancelFaceDetect = () => call<boolean>("cancel_face_detect", {}, no);
export const faceMosaicImages = (requests: JsonObject[]) => call<JsonObject[]>("face_mosaic_images", { requests }, FACE_MOSAIC);
export const faceMosaicCopy = (request: JsonObject) => call<void>("face_mosaic_copy", { request }, FACE_MOSAIC);
export const cancelFaceMosaic = () => call<boolean>("cancel_face_mosaic", {}, no);
