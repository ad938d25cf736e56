// The run of an AI batch screen: the batch run and the tool's model together. The model list is the
// window's model store (`useModels`), the one the frame's prompt and Settings download into, so the
// panel's "Ready" follows every download. A run refreshes that list first and opens the frame's
// download prompt instead when the store finds a required model missing; the run button and the
// empty header offer the download while the model is known to be missing.
//
// API:
//   const ai = useModelBatchRun({ toolId, defaultModelId, onRequestModelDownload });
//   ai.run / ai.model (the entry the tool runs, or null) / ai.modelMissing / ai.requestModel()
//   await ai.startWithModel(async (modelId) => { ...plan and run.start... })   one start at a time
//   ai.runControls({ label, againLabel, allDone, canRun, startRun })   the panel's run button props
//   ai.downloadButton                   the empty header's "Download AI model" button, or null
//   ai.modelRow(label?)                 the panel's model row: its name with "Ready", or "Download"
//   modelIdFor(models, toolId, defaultId)   the model a request names
import { useCallback, useRef } from "react";
import { Download, Sparkles } from "lucide-react";
import { Button } from "@/components/button";
import { isDesktop } from "@/ipc/bridge";
import type { ModelEntry } from "@/ipc/commands/models";
import { useI18n } from "@/i18n/i18n-provider";
import { requiredModels } from "@/models/model-groups";
import { useModels } from "@/models/model-provider";
import { ModelRow } from "./model-row";
import { useBatchRun } from "./use-batch-run";

/** The default model when the list has it, else the tool's first required model, else the default id. */
export function modelIdFor(models: readonly ModelEntry[], toolId: string, defaultId: string): string {
  if (models.some((m) => m.id === defaultId)) return defaultId;
  return requiredModels(models, toolId)[0]?.id ?? defaultId;
}

export function useModelBatchRun(options: { toolId: string; defaultModelId: string; onRequestModelDownload?: () => void }) {
  const { toolId, defaultModelId, onRequestModelDownload } = options;
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const { models, refresh, getMissingRequiredModels } = useModels();
  const starting = useRef(false);
  // Until the first list has arrived nothing counts as missing; the frame asks when the tool opens.
  const modelMissing = getMissingRequiredModels(toolId).length > 0;
  const modelId = modelIdFor(models, toolId, defaultModelId);
  const model = models.find((m) => m.id === modelId) ?? null;

  const requestModel = useCallback(() => onRequestModelDownload?.(), [onRequestModelDownload]);

  const startWithModel = useCallback(
    async (begin: (modelId: string) => Promise<unknown>) => {
      if (starting.current || run.running) return;
      starting.current = true;
      try {
        // A failed refresh answers an empty list and leaves the store's last list in place, which
        // the store's check then still reads.
        const fresh = await refresh();
        if (getMissingRequiredModels(toolId).length > 0) {
          requestModel();
          return;
        }
        await begin(modelIdFor(fresh, toolId, defaultModelId));
      } finally {
        starting.current = false;
      }
    },
    [defaultModelId, getMissingRequiredModels, refresh, requestModel, run.running, toolId],
  );

  /** The run button: "Download AI model" while the model is missing, else the tool's run. */
  const runControls = (spec: { label: string; againLabel: string; allDone: boolean; canRun: boolean; startRun: () => void }) => ({
    runLabel: modelMissing ? t("upscale.downloadModel") : spec.allDone ? spec.againLabel : spec.label,
    runIcon: modelMissing ? <Download className="size-4" aria-hidden="true" /> : <Sparkles className="size-4" aria-hidden="true" />,
    onRun: modelMissing ? requestModel : spec.startRun,
    runDisabled: modelMissing ? !desktop || run.running : !spec.canRun,
    shortcut: !modelMissing,
  });

  const downloadButton = modelMissing ? (
    <Button size="sm" onClick={requestModel} disabled={!desktop}>
      <Download className="size-3.5" aria-hidden="true" />
      {t("upscale.downloadModel")}
    </Button>
  ) : null;

  const modelRow = (label?: string) => (
    <ModelRow
      label={label}
      name={model?.name ?? null}
      missing={modelMissing}
      readyLabel={t("upscale.model.ready")}
      downloadLabel={t("upscale.model.download")}
      onDownload={requestModel}
      disabled={!desktop}
    />
  );

  return { run, model, modelMissing, requestModel, startWithModel, runControls, downloadButton, modelRow };
}
