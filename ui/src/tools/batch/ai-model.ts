// The model an AI batch screen runs, as the back end's model list reports it: whether the tool's
// required models are installed, the model id a request names, and a refresh before every run.
//
// API:
//   missingRequiredModels(models, toolId)          required catalog models of the tool not installed
//   modelIdFor(models, toolId, defaultId)          the default model when listed, else the tool's
//                                                  required model, else the default id
//   const model = useToolModel(toolId, defaultId, active)
//   model.entry / model.missing (null until the list arrived) / await model.refresh()
//   The list is asked for when the screen becomes active and again whenever a model download
//   finishes, so the panel's "Ready" follows downloads made from the frame's prompt.
import { useCallback, useEffect, useRef, useState } from "react";
import { listModels, type ModelEntry } from "@/ipc/commands/models";
import { onModelDownloadProgress } from "@/ipc/events";

export function missingRequiredModels(models: readonly ModelEntry[], toolId: string): ModelEntry[] {
  return models.filter((m) => m.toolId === toolId && m.required && !m.installed);
}

export function modelIdFor(models: readonly ModelEntry[], toolId: string, defaultId: string): string {
  if (models.some((m) => m.id === defaultId)) return defaultId;
  return models.find((m) => m.toolId === toolId && m.required)?.id ?? defaultId;
}

export interface ToolModel {
  /** The model the tool runs, once the list is known. */
  entry: ModelEntry | null;
  /** Required models not installed; null until the first list arrived. */
  missing: ModelEntry[] | null;
  /** Asks for the list again; null when it could not be read. */
  refresh: () => Promise<ModelEntry[] | null>;
}

export function useToolModel(toolId: string, defaultId: string, active: boolean): ToolModel {
  const [models, setModels] = useState<ModelEntry[] | null>(null);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const list = await listModels();
      if (live.current) setModels(list);
      return list;
    } catch (error) {
      console.warn("list_models failed", error);
      return null;
    }
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (active) void refresh();
  }, [active, refresh]);

  useEffect(() => {
    let subscribed = true;
    let unlisten: (() => void) | null = null;
    void onModelDownloadProgress((progress) => {
      if (progress.phase === "done") void refresh();
    }).then((end) => {
      if (subscribed) unlisten = end;
      else end();
    });
    return () => {
      subscribed = false;
      unlisten?.();
    };
  }, [refresh]);

  const id = models ? modelIdFor(models, toolId, defaultId) : defaultId;
  return {
    entry: models?.find((m) => m.id === id) ?? null,
    missing: models ? missingRequiredModels(models, toolId) : null,
    refresh,
  };
}
