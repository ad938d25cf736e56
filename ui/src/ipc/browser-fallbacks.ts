// What the browser preview shows in place of the host's catalogs: a copy of the model catalog, and
// the device-frame snapshot that the back end builds in (resources/device-frames-snapshot.json).
import type { ModelEntry } from "./commands/models";
import type { JsonObject } from "./commands/call";
import deviceFramesSnapshot from "../../../resources/device-frames-snapshot.json";

/** The catalog members of one model, as resources/models.json lists them. */
type CatalogModel = Omit<ModelEntry, "installed" | "installedBytes" | "localPath" | "downloading">;

const bundle = { bundleId: "cutout-sam2.1-vitmatte", bundleName: "SAM 2.1 + ViTMatte" } as const;
const single = { bundleId: null, bundleName: null } as const;
const catalogModel = (fileName: string, rest: Omit<CatalogModel, "fileName" | "url" | "sha256" | "author" | "required">): CatalogModel => ({
  ...rest,
  fileName,
  url: `/models/${fileName}`,
  sha256: null,
  required: true,
  author: null,
});

// A copy of the built-in model catalog (a unit test keeps it equal to resources/models.json).
const MODEL_CATALOG: readonly CatalogModel[] = [
  catalogModel("4x-nomoswebphoto-realplksr-fp16.onnx", {
    id: "upscale-nomos-webphoto-realplksr-fp16", toolId: "upscale", ...single, name: "4xNomosWebPhoto_RealPLKSR", sizeBytes: 16074287, license: "CC-BY-4.0",
  }),
  catalogModel("birefnet-lite-fp16-opset19.onnx", {
    id: "remove-bg-birefnet-lite-fp16", toolId: "remove-bg", ...single, name: "BiRefNet_lite", sizeBytes: 92539636, license: "MIT",
  }),
  catalogModel("sam2.1-hiera-small-encoder-fp16.onnx", {
    id: "cutout-sam2.1-hiera-small-encoder-fp16", toolId: "cutout", ...bundle, name: "SAM 2.1 Hiera-Small Encoder", sizeBytes: 81596539, license: "Apache-2.0",
  }),
  catalogModel("sam2.1-hiera-small-decoder.onnx", {
    id: "cutout-sam2.1-hiera-small-decoder", toolId: "cutout", ...bundle, name: "SAM 2.1 Hiera-Small Decoder", sizeBytes: 21162352, license: "Apache-2.0",
  }),
  catalogModel("vitmatte-small-distinctions-646-fp16.onnx", {
    id: "cutout-vitmatte-small-distinctions-646-fp16", toolId: "cutout", ...bundle, name: "ViTMatte-Small (Distinctions-646)", sizeBytes: 52284501, license: "Apache-2.0",
  }),
  catalogModel("lama-fp16w.onnx", {
    id: "eraser-big-lama-fp16w", toolId: "eraser", ...single, name: "Big-LaMa", sizeBytes: 106291403, license: "Apache-2.0",
  }),
];

/** The model list outside the host: every catalog model, none installed or downloading. */
export const BROWSER_MODEL_CATALOG: readonly ModelEntry[] = MODEL_CATALOG.map((model) => ({
  ...model,
  installed: false,
  installedBytes: null,
  localPath: null,
  downloading: false,
}));

export const BROWSER_DEVICE_SNAPSHOT: JsonObject = deviceFramesSnapshot;
