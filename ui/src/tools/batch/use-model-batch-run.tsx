// The run of an AI batch screen: the batch run and the tool's model together. A run asks for the
// model list first and opens the frame's download prompt instead when a required model is missing;
// the run button and the empty header offer the download while the model is known to be missing.
//
// API:
//   const ai = useModelBatchRun({ toolId, defaultModelId, active, onRequestModelDownload });
//   ai.run / ai.model / ai.modelMissing / ai.requestModel()
//   await ai.startWithModel(async (modelId) => { ...plan and run.start... })   one start at a time
//   ai.runControls({ label, againLabel, allDone, canRun, startRun })   the panel's run button props
//   ai.downloadButton                   the empty header's "Download AI model" button, or null
//   ai.modelRow(label?)                 the panel's model row: its name with "Ready", or "Download"
import { useCallback, useRef } from "react";
import { Download, Sparkles } from "lucide-react";
import { Button } from "@/components/button";
import { isDesktop } from "@/ipc/bridge";
import { useI18n } from "@/i18n/i18n-provider";
import { missingRequiredModels, modelIdFor, useToolModel } from "./ai-model";
import { ModelRow } from "./model-row";
import { useBatchRun } from "./use-batch-run";

export function useModelBatchRun(options: {
  toolId: string;
  defaultModelId: string;
  active: boolean;
  onRequestModelDownload?: () => void;
}) {
  const { toolId, defaultModelId, active, onRequestModelDownload } = options;
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const model = useToolModel(toolId, defaultModelId, active);
  const starting = useRef(false);
  const modelMissing = (model.missing?.length ?? 0) > 0;

  const requestModel = useCallback(() => onRequestModelDownload?.(), [onRequestModelDownload]);

  const startWithModel = useCallback(
    async (begin: (modelId: string) => Promise<unknown>) => {
      if (starting.current || run.running) return;
      starting.current = true;
      try {
        const models = await model.refresh();
        if (models && missingRequiredModels(models, toolId).length > 0) {
          requestModel();
          return;
        }
        await begin(modelIdFor(models ?? [], toolId, defaultModelId));
      } finally {
        starting.current = false;
      }
    },
    [defaultModelId, model, requestModel, run.running, toolId],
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
      name={model.entry?.name ?? null}
      missing={modelMissing}
      readyLabel={t("upscale.model.ready")}
      downloadLabel={t("upscale.model.download")}
      onDownload={requestModel}
      disabled={!desktop}
    />
  );

  return { run, model, modelMissing, requestModel, startWithModel, runControls, downloadButton, modelRow };
}
