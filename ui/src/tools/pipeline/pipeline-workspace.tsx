// The "Batch Pipeline" screen: a queue of photos, an ordered chain of steps tuned in the side
// panel, presets kept in local storage, and one `pipeline_run` per run followed through
// "morvane://pipeline-progress" with the running step of every item.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Play, RotateCcw, TriangleAlert } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkflowIcon } from "@/components/animated-icons";
import { toast } from "@/components/toast";
import { isDesktop, type Unlisten } from "@/ipc/bridge";
import type { BatchPayload, Settlement } from "@/ipc/batch";
import type { JsonObject } from "@/ipc/commands/call";
import { cancelPipeline, pipelineRun } from "@/ipc/commands/operations";
import { pickImage } from "@/ipc/dialogs";
import { onPipelineProgress, type PipelineProgress } from "@/ipc/events";
import { useI18n } from "@/i18n/i18n-provider";
import { formatBytes } from "@/lib/format";
import { CONVERTIBLE_EXTENSIONS, formatLabel, sourceFormatFromPath } from "@/lib/image-formats";
import { CONVERT_LAYOUT } from "@/lib/layout-choices";
import { readStored, writeStored } from "@/lib/storage";
import { useModels } from "@/models/model-provider";
import { BatchWorkspaceFrame } from "@/tools/batch/batch-workspace-frame";
import { itemsFromBrowserFiles, useBrowserFallbackAdd } from "@/tools/batch/browser-files";
import { FactLine, formatElapsed, itemDims } from "@/tools/batch/display";
import { itemFromProbe, patchItem, resultUrl, type BatchListItem } from "@/tools/batch/list-items";
import { useBatchRun } from "@/tools/batch/use-batch-run";
import { useSystemFonts } from "@/tools/watermark/font-picker";
import { probeSource, useBatchImageList } from "@/tools/batch/use-image-list";
import {
  OUTPUT_DEFAULTS, PRESETS_KEY, applyPreset, diagnostics as findDiagnostics, finalSize, missingModels, newPresetId, newStep, optimizeOrder,
  previewName, projectSizes, readPresets, runProblem, runRequest, statusLine,
  type PipelineOutcome, type PipelineOutput, type PipelinePreset, type PipelineStep, type StepType,
} from "./pipeline-logic";
import { PipelinePanel } from "./pipeline-panel";

const TOOL_ID = "pipeline";

export interface PipelineItem extends BatchListItem {
  stepIndex?: number;
  totalSteps?: number;
  activeStepType?: string | null;
  stepPercent?: number | null;
  outputWidth?: number | null;
  outputHeight?: number | null;
}

const settleItem = (item: PipelineItem, settlement: Settlement, settledAt: number, failedText: string): PipelineItem => {
  if (settlement.kind === "done") {
    const outcome = settlement.outcome as PipelineOutcome;
    return {
      ...item, status: "done", error: null, outputPath: outcome.output, outputSrc: resultUrl(outcome.output, settledAt), outputFormat: outcome.outputFormat,
      outputWidth: outcome.width, outputHeight: outcome.height, bytesOut: outcome.bytesOut, elapsedMs: outcome.elapsedMs,
      warnings: outcome.warnings, activeStepType: null, stepPercent: null,
    };
  }
  if (settlement.kind === "failed") return { ...item, status: "error", error: settlement.error || failedText, activeStepType: null };
  return { ...item, status: "pending", activeStepType: null, stepPercent: null };
};

export function PipelineWorkspace({ active, onRequestModels }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const run = useBatchRun();
  const models = useModels();
  const locked = run.running;
  const [steps, setSteps] = useState<PipelineStep[]>([]);
  const [output, setOutput] = useState<PipelineOutput>({ ...OUTPUT_DEFAULTS });
  const [selectedNode, setSelectedNode] = useState("output");
  const [presets, setPresets] = useState<PipelinePreset[]>(() => readPresets(readStored(PRESETS_KEY)));
  // The installed fonts are asked for only once a chain has a watermark to set them on.
  const fonts = useSystemFonts(active && steps.some((s) => s.type === "watermark"));

  const unsupported = t("pipeline.error.unsupported");
  const source = useMemo(
    () => probeSource<PipelineItem>((probe) => itemFromProbe(probe, { unsupportedText: unsupported }) as PipelineItem),
    [unsupported],
  );
  const list = useBatchImageList<PipelineItem>({ active, locked, source, extensions: CONVERTIBLE_EXTENSIONS, emptyFolder: t("pipeline.toast.emptyFolder") });
  const { items, setItems } = list;
  const latest = useRef({ items, steps, output });
  latest.current = { items, steps, output };

  const runnable = items.filter((item) => item.format !== null);
  const first = runnable[0] ?? null;
  const firstSize = first && first.width > 0 && first.height > 0 ? { width: first.width, height: first.height } : null;
  const found = useMemo(() => findDiagnostics(steps, firstSize), [steps, firstSize?.width, firstSize?.height]);
  const blocked = found.some((d) => d.severity === "error");
  const installed = useMemo(() => new Set(models.models.filter((m) => m.installed).map((m) => m.id)), [models.models]);
  const missing = missingModels(steps, installed);
  const sizes = firstSize ? projectSizes(steps, firstSize.width, firstSize.height) : null;
  const preview = first ? previewName(first.name, first.format, output, finalSize(steps, first.width, first.height) ?? { width: first.width, height: first.height }) : null;
  const projected = firstSize && sizes ? { from: firstSize, to: finalSize(steps, firstSize.width, firstSize.height) ?? firstSize } : null;
  const everyDone = runnable.length > 0 && runnable.some((item) => item.status === "done");
  const canRun = desktop && !locked && runnable.length > 0 && !blocked;

  const savePresets = (next: PipelinePreset[]) => {
    setPresets(next);
    writeStored(PRESETS_KEY, JSON.stringify(next));
  };

  const { addImages, addFolder } = useBrowserFallbackAdd<PipelineItem>({
    list, locked, desktop, accept: "image/*",
    fromBrowser: (files) => itemsFromBrowserFiles(files, sourceFormatFromPath, unsupported) as PipelineItem[],
    desktopOnly: t("pipeline.desktopOnly"),
  });

  const addStep = (type: StepType) => {
    const step = newStep(type);
    setSteps((current) => [...current, step]);
    setSelectedNode(step.id);
  };

  const chooseWatermarkImage = async (stepId: string) => {
    const path = await pickImage({ title: t("watermark.panel.pictureDialog"), extensions: ["png", "webp", "jpg", "jpeg"] });
    if (!path) return;
    setSteps((current) => current.map((s) => (s.id === stepId ? { ...s, config: { ...(s.config as object), imagePath: path } } : s)));
  };

  const startRun = useCallback(async (only?: string) => {
    if (run.running) return;
    if (!desktop) {
      toast.error(t("pipeline.error.desktopOnly"));
      return;
    }
    const { items: now, steps: chain, output: out } = latest.current;
    const targets = now.filter((item) => item.format !== null && (only === undefined || item.id === only));
    if (targets.length === 0) return;
    const need = missingModels(chain, installed);
    if (need.length > 0) {
      onRequestModels?.(need);
      return;
    }
    const problem = runProblem(chain, out);
    if (problem?.problem === "customDir") {
      toast.error(t("pipeline.toast.chooseFolder"));
      setSelectedNode("output");
      return;
    }
    if (problem?.problem === "watermarkImage") {
      toast.error(t("pipeline.toast.watermarkImage"));
      setSelectedNode(problem.stepId ?? "output");
      return;
    }
    const total = chain.filter((s) => s.enabled).length;
    const ids = targets.map((item) => item.id);
    const sent = new Set(ids);
    await run.start<string>({
      ids,
      requests: targets.map((item) => item.path),
      subscribe: (handler) => onPipelineProgress(handler as (p: PipelineProgress) => void) as Promise<Unlisten>,
      call: (paths) => pipelineRun(runRequest(paths, chain, out) as unknown as JsonObject) as unknown as Promise<BatchPayload[]>,
      failureText: t("pipeline.error.unknown"),
      texts: {
        cancelledPartial: (count) => t("pipeline.toast.cancelledPartial", { count }),
        cancelled: () => t("pipeline.toast.cancelled"),
        failed: (failed) => t("pipeline.toast.failed", { done: targets.length - failed, failed }),
        succeeded: (count) => t("pipeline.toast.succeeded", { count }),
      },
      onStart: () =>
        setItems((current) =>
          current.map((item) => (sent.has(item.id) ? { ...item, status: "running", error: null, stepIndex: 0, totalSteps: total, activeStepType: "decode", stepPercent: null } : item)),
        ),
      onProgress: (id, payload) => {
        const p = payload as unknown as PipelineProgress;
        setItems((current) => patchItem(current, id, { stepIndex: p.stepIndex ?? 0, totalSteps: p.totalSteps ?? total, activeStepType: p.stepType ?? null, stepPercent: p.stepPercent ?? null }));
      },
      onSettle: (id, settlement) => {
        const failedText = t("pipeline.error.failed");
        const settledAt = Date.now();
        setItems((current) => patchItem(current, id, (item) => settleItem(item, settlement, settledAt, failedText)));
      },
    });
  }, [desktop, installed, onRequestModels, run, setItems, t]);

  // Escape stops a running batch, as the footer's Cancel does.
  const { running, cancel } = run;
  useEffect(() => {
    if (!active || !running) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") void cancel(cancelPipeline, "cancel_pipeline");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, running, cancel]);

  const line = (item: PipelineItem) => {
    if (item.status === "running") {
      const text = statusLine(t, item.activeStepType, item.stepIndex ?? 0, item.totalSteps ?? 0);
      const percent = item.stepPercent != null ? ` · ${Math.round(item.stepPercent)} %` : "";
      return <span className="text-[10.5px] text-primary">{text}{percent}</span>;
    }
    if (item.status === "done") {
      return (
        <span className="text-[10.5px] text-success">
          {item.outputWidth} × {item.outputHeight} · {formatLabel(item.outputFormat)} · {formatBytes(item.bytesOut ?? 0)} · {formatElapsed(item.elapsedMs)}
        </span>
      );
    }
    if (item.status === "error") {
      return (
        <span className="flex min-w-0 items-center gap-1 text-[10.5px] text-destructive" title={item.error ?? ""}>
          <TriangleAlert className="size-3 shrink-0" aria-hidden="true" />
          <span className="truncate">{item.error}</span>
          <button type="button" className="ml-auto inline-flex shrink-0 items-center gap-0.5 text-foreground underline" disabled={locked} onClick={() => void startRun(item.id)}>
            <RotateCcw className="size-3" aria-hidden="true" />{t("pipeline.status.retry")}
          </button>
        </span>
      );
    }
    return <span className="text-[10.5px] text-muted-foreground">{t("pipeline.status.waiting")}</span>;
  };
  const warningsOf = (item: PipelineItem) => (item.status === "done" && item.warnings?.length ? item.warnings.map((w) => w.code).join(", ") : null);

  return (
    <BatchWorkspaceFrame<PipelineItem, "grid" | "list">
      toolId={TOOL_ID}
      title={t("tool.pipeline.label")}
      icon={WorkflowIcon}
      active={active}
      list={list}
      run={run}
      cancel={{ command: cancelPipeline, name: "cancel_pipeline" }}
      layoutChoice={CONVERT_LAYOUT}
      onAdd={() => void addImages()}
      onAddFolder={addFolder}
      empty={{
        title: t("pipeline.empty.title"),
        hint: t("pipeline.empty.hint"),
        formats: t("pipeline.empty.formats"),
        note: desktop ? null : t("pipeline.desktopOnly"),
      }}
      dropHint={t("pipeline.drop.formats")}
      menuTexts={{ revealOutput: t("pipeline.menu.revealOutput"), copyOutput: t("pipeline.menu.copyOutput") }}
      gridInfo={(item) => (
        <>
          <FactLine separator parts={[itemDims(item), formatLabel(item.format)]} />
          {line(item)}
          {warningsOf(item) ? <span className="text-[10px] text-warning">{warningsOf(item)}</span> : null}
        </>
      )}
      columns={(standard) => [
        standard.dims,
        { id: "status", header: t("pipeline.col.status"), width: 220, cell: line },
        standard.original,
        standard.time,
      ]}
      footer={{
        current: run.running ? (run.cancelling ? t("batch.cancelling") : t("pipeline.footer.running", { done: run.finished, total: run.total })) : null,
        totals: projected ? <span className="text-[11px] text-muted-foreground">{t("pipeline.footer.firstImage", { from: `${projected.from.width} × ${projected.from.height}`, to: `${projected.to.width} × ${projected.to.height}` })}</span> : null,
      }}
      panel={{
        runLabel: t(everyDone ? "pipeline.run.again" : "pipeline.run.start", { count: runnable.length }),
        runIcon: <Play className="size-4" aria-hidden="true" />,
        onRun: () => void startRun(),
        runDisabled: !canRun,
        runningLabel: t("pipeline.run.running"),
        note: !desktop ? t("pipeline.desktopOnly") : null,
        onReset: () => {
          setSteps([]);
          setOutput({ ...OUTPUT_DEFAULTS });
          setSelectedNode("output");
        },
        children: (
          <PipelinePanel
            steps={steps}
            output={output}
            selectedNode={selectedNode}
            onSelect={setSelectedNode}
            onSteps={setSteps}
            onAddStep={addStep}
            onOutput={setOutput}
            onOptimize={() => setSteps((current) => optimizeOrder(current))}
            diagnostics={found}
            sizes={sizes}
            missing={missing}
            onDownloadModels={() => onRequestModels?.(missing)}
            preview={preview}
            presets={presets}
            onApplyPreset={(id) => {
              const preset = presets.find((p) => p.id === id);
              if (!preset) return;
              const applied = applyPreset(preset);
              setSteps(applied.steps);
              setOutput(applied.output);
              setSelectedNode("output");
            }}
            onSavePreset={(name) => savePresets([...presets, { id: newPresetId(), name, steps: structuredClone(steps), output: { ...output } }])}
            onDeletePreset={(id) => savePresets(presets.filter((p) => p.id !== id))}
            onChooseWatermarkImage={(id) => void chooseWatermarkImage(id)}
            fonts={fonts}
            disabled={locked}
          />
        ),
      }}
    />
  );
}
