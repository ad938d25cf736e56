// Bindings of the model catalog and download commands (the model manager's).
import { call, desktopOnly } from "./call";
import { BROWSER_MODEL_CATALOG } from "../browser-fallbacks";

export interface ModelEntry {
  id: string;
  toolId: string;
  bundleId: string | null;
  bundleName: string | null;
  name: string;
  fileName: string;
  url: string;
  sizeBytes: number;
  sha256: string | null;
  required: boolean;
  license: string | null;
  author: string | null;
  installed: boolean;
  installedBytes: number | null;
  localPath: string | null;
  downloading: boolean;
}

export const listModels = () => call<ModelEntry[]>("list_models", {}, () => BROWSER_MODEL_CATALOG.map((m) => ({ ...m })));
export const modelsDir = () => call<string | null>("models_dir", {}, () => null);
/** Opens the folder in the file manager; answers with the directory (created when missing). */
export const openModelsDir = () => call<string>("open_models_dir", {}, desktopOnly("Models folder is available in the desktop app only"));
export const downloadModel = (modelId: string) =>
  call<ModelEntry>("download_model", { modelId }, desktopOnly("Model downloads run in the desktop app only"));
export const cancelModelDownload = (modelId: string) => call<boolean>("cancel_model_download", { modelId }, () => false);
export const deleteModel = (modelId: string) =>
  call<ModelEntry>("delete_model", { modelId }, desktopOnly("Model management runs in the desktop app only"));
