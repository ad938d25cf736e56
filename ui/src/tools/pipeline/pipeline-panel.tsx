// The pipeline's side panel: presets, the step rail with its palette and diagnostics, the inspector
// of the selected step or of the output, the required models and the name preview.
import { useState } from "react";
import { ArrowDown, ArrowUp, Plus, Sparkles, Trash2, TriangleAlert, Wand2 } from "lucide-react";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { Switch } from "@/components/switch";
import { useI18n } from "@/i18n/i18n-provider";
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { FontInfo } from "@/ipc/system-fonts";
import { cn } from "@/lib/cn";
import { normalizeHexColor } from "@/lib/format";
import { BACKGROUND_SWATCHES } from "@/lib/image-formats";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import { BackgroundRow, SegmentedRow, SliderRow, SwitchRow } from "@/tools/batch/panel-controls";
import { FontPicker } from "@/tools/watermark/font-picker";
import {
  AI_PALETTE, AUTO_CROP_TARGETS, RESIZE_FILTERS, RESIZE_MODE_DEFAULTS, STEP_TYPES, canOptimizeOrder, diagnosticText, isAiStep, stepLabel,
  type Diagnostic, type PipelineFormat, type PipelineOutput, type PipelinePreset, type PipelineStep, type ResizeFilter, type Size, type StepType,
} from "./pipeline-logic";

type Json = Record<string, unknown>;

export interface PipelinePanelProps {
  steps: PipelineStep[];
  output: PipelineOutput;
  selectedNode: string;
  onSelect: (node: string) => void;
  onSteps: (steps: PipelineStep[]) => void;
  onAddStep: (type: StepType) => void;
  onOutput: (output: PipelineOutput) => void;
  onOptimize: () => void;
  diagnostics: Diagnostic[];
  sizes: (Size | null)[] | null;
  missing: string[];
  onDownloadModels: () => void;
  preview: string | null;
  presets: PipelinePreset[];
  onApplyPreset: (id: string) => void;
  onSavePreset: (name: string) => void;
  onDeletePreset: (id: string) => void;
  onChooseWatermarkImage: (stepId: string) => void;
  /** The installed fonts offered to a text watermark. */
  fonts: readonly FontInfo[];
  disabled: boolean;
}


const FORMAT_KEYS: readonly { value: PipelineFormat; key: MessageKey }[] = [
  { value: "original", key: "pipeline.format.original" },
  { value: "jpeg", key: "pipeline.format.jpeg" },
  { value: "png", key: "pipeline.format.png" },
  { value: "pngLossy", key: "pipeline.format.pngLossy" },
  { value: "webp", key: "pipeline.format.webp" },
];

const FILTER_KEYS: Readonly<Record<ResizeFilter, MessageKey>> = {
  lanczos3: "pipeline.filter.lanczos3",
  catmullRom: "pipeline.filter.catmullRom",
  mitchell: "pipeline.filter.mitchell",
  nearest: "pipeline.filter.nearest",
};

const PIXELS = { min: 1, max: 30000 } as const;
const RATIO = { min: 1, max: 99 } as const;

function NumberField({ label, value, min, max, onChange, disabled, placeholder }: {
  label: string; value: number | null; min: number; max: number; onChange: (v: number | null) => void; disabled?: boolean; placeholder?: string;
}) {
  return (
    <PanelRow label={label}>
      <Input
        type="number"
        aria-label={label}
        min={min}
        max={max}
        value={value ?? ""}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(e) => {
          const raw = e.target.value;
          const n = Number(raw);
          onChange(raw.trim() === "" || !Number.isFinite(n) ? null : Math.min(max, Math.max(min, Math.round(n))));
        }}
      />
    </PanelRow>
  );
}

function TextField({ label, value, onChange, disabled }: { label: string; value: string; onChange: (v: string) => void; disabled?: boolean }) {
  return (
    <PanelRow label={label}>
      <Input aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)} />
    </PanelRow>
  );
}

/** A longer list of choices than a segmented row holds. */
function ChoiceField<V extends string>({ label, value, options, onChange, disabled }: {
  label: string; value: V; options: readonly { value: V; label: string }[]; onChange: (v: V) => void; disabled?: boolean;
}) {
  return (
    <PanelRow label={label}>
      <select aria-label={label} className="h-8 rounded-md border border-input bg-background px-2 text-[11px]" value={value}
        onChange={(e) => onChange(e.target.value as V)} disabled={disabled}>
        {options.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
      </select>
    </PanelRow>
  );
}

/** Two number fields side by side (a size or a ratio). */
function PairField({ label, first, second, range, onChange, disabled }: {
  label: [string, string]; first: number; second: number; range: { min: number; max: number }; onChange: (first: number, second: number) => void; disabled: boolean;
}) {
  return (
    <div className="grid grid-cols-2 gap-2">
      <NumberField label={label[0]} value={first} {...range} onChange={(v) => onChange(v ?? range.min, second)} disabled={disabled} />
      <NumberField label={label[1]} value={second} {...range} onChange={(v) => onChange(first, v ?? range.min)} disabled={disabled} />
    </div>
  );
}

type AutoCropTarget = keyof typeof AUTO_CROP_TARGETS;

function ResizeInspector({ step, onChange, disabled }: { step: PipelineStep; onChange: (s: PipelineStep) => void; disabled: boolean }) {
  const { t } = useI18n();
  const mode = (step.mode ?? {}) as Json;
  const setMode = (patch: Json) => onChange({ ...step, mode: { ...mode, ...patch } });
  const kind = String(mode.kind) as "scale" | "edge" | "fixed" | "autoCrop";
  const spec = (mode.sizeSpec ?? AUTO_CROP_TARGETS.fixedSize) as Json;
  const target = (String(spec.kind) in AUTO_CROP_TARGETS ? spec.kind : "fixedSize") as AutoCropTarget;
  const filter = (RESIZE_FILTERS.includes(step.filter as ResizeFilter) ? step.filter : "lanczos3") as ResizeFilter;
  return (
    <>
      <SegmentedRow label={t("pipeline.resize.mode")} value={kind}
        options={[
          { value: "scale", label: t("crop.batch.scale") }, { value: "edge", label: t("crop.batch.edge") },
          { value: "fixed", label: t("pipeline.resize.fixed") }, { value: "autoCrop", label: t("pipeline.resize.autoCrop") },
        ]}
        onChange={(k) => onChange({ ...step, mode: structuredClone(RESIZE_MODE_DEFAULTS[k]) })} disabled={disabled} />
      {kind === "scale" ? (
        <SliderRow label={t("crop.batch.percent")} value={Number(mode.percent)} range={{ min: 10, max: 200, step: 5 }} shown={`${mode.percent} %`}
          onChange={(percent) => setMode({ percent })} disabled={disabled} />
      ) : null}
      {kind === "edge" ? (
        <>
          <SegmentedRow label={t("crop.batch.whichEdge")} value={String(mode.edge) as "long"}
            options={(["long", "short", "width", "height"] as const).map((edge) => ({ value: edge as "long", label: t(`crop.edge.${edge}`) }))}
            onChange={(edge) => setMode({ edge })} disabled={disabled} />
          <NumberField label={t("pipeline.resize.pixels")} value={Number(mode.pixels)} {...PIXELS} onChange={(v) => setMode({ pixels: v ?? 1 })} disabled={disabled} />
        </>
      ) : null}
      {kind === "fixed" ? (
        <>
          <PairField label={[t("crop.panel.width"), t("crop.panel.height")]} first={Number(mode.width)} second={Number(mode.height)} range={PIXELS}
            onChange={(width, height) => setMode({ width, height })} disabled={disabled} />
          <SegmentedRow label={t("crop.batch.fit")} value={String(mode.fit) as "cover"}
            options={(["cover", "contain", "inside", "stretch"] as const).map((fit) => ({ value: fit as "cover", label: t(`crop.fit.${fit}`) }))}
            onChange={(fit) => setMode({ fit })} disabled={disabled} />
        </>
      ) : null}
      {kind === "autoCrop" ? (
        <>
          <SegmentedRow<AutoCropTarget> label={t("crop.auto.target")} value={target}
            options={[
              { value: "fixedSize", label: t("crop.auto.fixedSize") }, { value: "fixedRatio", label: t("crop.auto.fixedRatio") },
              { value: "fitContent", label: t("crop.auto.fitContent") },
            ]}
            onChange={(next) => setMode({ sizeSpec: { ...AUTO_CROP_TARGETS[next] } })} disabled={disabled} />
          {target === "fixedSize" ? (
            <PairField label={[t("crop.panel.width"), t("crop.panel.height")]} first={Number(spec.width)} second={Number(spec.height)} range={PIXELS}
              onChange={(width, height) => setMode({ sizeSpec: { kind: "fixedSize", width, height } })} disabled={disabled} />
          ) : null}
          {target === "fixedRatio" ? (
            <PairField label={[t("pipeline.resize.ratioW"), t("pipeline.resize.ratioH")]} first={Number(spec.ratioW)} second={Number(spec.ratioH)} range={RATIO}
              onChange={(ratioW, ratioH) => setMode({ sizeSpec: { kind: "fixedRatio", ratioW, ratioH } })} disabled={disabled} />
          ) : null}
          <SliderRow label={t("crop.auto.margin")} value={Number(mode.marginPercent)} range={{ min: 0, max: 40, step: 1 }} shown={`${mode.marginPercent} %`}
            onChange={(marginPercent) => setMode({ marginPercent })} disabled={disabled} />
        </>
      ) : null}
      <ChoiceField<ResizeFilter> label={t("pipeline.resize.filter")} value={filter}
        options={RESIZE_FILTERS.map((f) => ({ value: f, label: t(FILTER_KEYS[f]) }))}
        onChange={(next) => onChange({ ...step, filter: next })} disabled={disabled} />
      <BackgroundRow label={t("crop.panel.background")} value={normalizeHexColor(String(step.background ?? "")) ?? "#FFFFFF"} swatches={BACKGROUND_SWATCHES}
        onChange={(background) => onChange({ ...step, background })} disabled={disabled} />
      <SwitchRow label={t("crop.panel.withoutEnlargement")} checked={step.withoutEnlargement === true} onChange={(withoutEnlargement) => onChange({ ...step, withoutEnlargement })} disabled={disabled} />
    </>
  );
}

function StepInspector({ step, fonts, onChange, onChooseImage, disabled }: {
  step: PipelineStep; fonts: readonly FontInfo[]; onChange: (s: PipelineStep) => void; onChooseImage: () => void; disabled: boolean;
}) {
  const { t } = useI18n();
  const config = (step.config ?? {}) as Json;
  const setConfig = (patch: Json) => onChange({ ...step, config: { ...config, ...patch } });
  const percent = (v: unknown) => Math.round(Number(v) * 100);
  switch (step.type) {
    case "removeBg":
      return <PanelHint>{t("pipeline.removeBg.hint")}</PanelHint>;
    case "upscale":
      return (
        <SegmentedRow label={t("pipeline.upscale.scale")} value={String(step.scale) as "2x" | "4x"} options={[{ value: "2x", label: "2×" }, { value: "4x", label: "4×" }]}
          onChange={(scale) => onChange({ ...step, scale })} disabled={disabled} />
      );
    case "rotate":
      return (
        <>
          <SegmentedRow label={t("watermark.panel.rotation")} value={String(step.rotate) as "0" | "90" | "180" | "270"}
            options={["0", "90", "180", "270"].map((v) => ({ value: v as "0", label: `${v}°` }))}
            onChange={(v) => onChange({ ...step, rotate: Number(v) })} disabled={disabled} />
          <SwitchRow label={t("pipeline.rotate.flipH")} checked={step.flipH === true} onChange={(flipH) => onChange({ ...step, flipH })} disabled={disabled} />
          <SwitchRow label={t("pipeline.rotate.flipV")} checked={step.flipV === true} onChange={(flipV) => onChange({ ...step, flipV })} disabled={disabled} />
        </>
      );
    case "resize":
      return <ResizeInspector step={step} onChange={onChange} disabled={disabled} />;
    case "whiteBg":
      return (
        <>
          <SwitchRow label={t("pipeline.whiteBg.autoCutout")} checked={config.autoCutout === true} onChange={(autoCutout) => setConfig({ autoCutout })} disabled={disabled} />
          <SegmentedRow label={t("pipeline.whiteBg.canvas")} value={String(config.canvasPreset) as "square1200"}
            options={[
              { value: "square800", label: "800" }, { value: "square1200", label: "1200" }, { value: "square2000", label: "2000" },
              { value: "portrait34", label: "3:4" }, { value: "original", label: t("pipeline.whiteBg.original") },
            ] as { value: "square1200"; label: string }[]}
            onChange={(canvasPreset) => setConfig({ canvasPreset })} disabled={disabled} />
          <SliderRow label={t("pipeline.whiteBg.subjectScale")} value={percent(config.contentRatio)} range={{ min: 35, max: 95, step: 1 }}
            shown={`${percent(config.contentRatio)} %`} onChange={(v) => setConfig({ contentRatio: v / 100 })} disabled={disabled} />
          <SwitchRow label={t("pipeline.whiteBg.shadow")} checked={config.shadowMode === "flatLay"} onChange={(on) => setConfig({ shadowMode: on ? "flatLay" : "none" })} disabled={disabled} />
          {config.shadowMode === "flatLay" ? (
            <>
              <SliderRow label={t("pipeline.whiteBg.azimuth")} value={Number(config.lightAzimuth)} range={{ min: 0, max: 360, step: 1 }} shown={`${config.lightAzimuth}°`}
                onChange={(lightAzimuth) => setConfig({ lightAzimuth })} disabled={disabled} />
              <SliderRow label={t("pipeline.whiteBg.elevation")} value={Number(config.lightElevation)} range={{ min: 15, max: 85, step: 1 }} shown={`${config.lightElevation}°`}
                onChange={(lightElevation) => setConfig({ lightElevation })} disabled={disabled} />
              <SliderRow label={t("pipeline.whiteBg.intensity")} value={percent(config.shadowIntensity)} range={{ min: 0, max: 100, step: 1 }}
                shown={`${percent(config.shadowIntensity)} %`} onChange={(v) => setConfig({ shadowIntensity: v / 100 })} disabled={disabled} />
              <SliderRow label={t("pipeline.whiteBg.softness")} value={percent(config.shadowSoftness)} range={{ min: 0, max: 100, step: 1 }}
                shown={`${percent(config.shadowSoftness)} %`} onChange={(v) => setConfig({ shadowSoftness: v / 100 })} disabled={disabled} />
            </>
          ) : null}
        </>
      );
    case "watermark":
      return (
        <>
          <SegmentedRow label={t("watermark.panel.kind")} value={String(config.kind) as "text" | "image"}
            options={[{ value: "text", label: t("watermark.kind.text") }, { value: "image", label: t("watermark.kind.image") }]}
            onChange={(kind) => setConfig({ kind })} disabled={disabled} />
          {config.kind === "image" ? (
            <PanelRow label={t("watermark.panel.picture")} value={String(config.imagePath || t("pipeline.watermark.noPicture"))}>
              <Button variant="outline" size="sm" onClick={onChooseImage} disabled={disabled}>{t("watermark.panel.choosePicture")}</Button>
            </PanelRow>
          ) : (
            <>
              <TextField label={t("watermark.panel.text")} value={String(config.text ?? "")} onChange={(text) => setConfig({ text })} disabled={disabled} />
              <PanelRow label={t("watermark.panel.font")}>
                <FontPicker fonts={fonts} value={typeof config.fontFamily === "string" ? config.fontFamily : null}
                  onChange={(fontFamily) => setConfig({ fontFamily })} disabled={disabled} />
              </PanelRow>
            </>
          )}
          <SliderRow label={t("watermark.panel.size")} value={Number(config.size)} range={config.sizeMode === "px" ? { min: 4, max: 400, step: 1 } : { min: 1, max: 40, step: 1 }}
            shown={config.sizeMode === "px" ? `${config.size} px` : `${config.size} %`} onChange={(size) => setConfig({ size })} disabled={disabled} />
          <SliderRow label={t("watermark.panel.opacity")} value={Number(config.opacity)} range={{ min: 1, max: 100, step: 1 }} shown={`${config.opacity} %`}
            onChange={(opacity) => setConfig({ opacity })} disabled={disabled} />
          <SliderRow label={t("watermark.panel.rotation")} value={Number(config.rotation)} range={{ min: -180, max: 180, step: 1 }} shown={`${config.rotation}°`}
            onChange={(rotation) => setConfig({ rotation })} disabled={disabled} />
          <SegmentedRow label={t("watermark.panel.placement")} value={String(config.position) as "fixed" | "tile"}
            options={[{ value: "fixed", label: t("watermark.position.fixed") }, { value: "tile", label: t("watermark.position.tile") }]}
            onChange={(position) => setConfig({ position })} disabled={disabled} />
          <SliderRow label={t("watermark.panel.margin")} value={Number(config.margin)} range={{ min: 0, max: 1000, step: 1 }} shown={`${config.margin} px`}
            onChange={(margin) => setConfig({ margin })} disabled={disabled} />
          {config.position === "tile" ? (
            <>
              <SliderRow label={t("watermark.panel.gapX")} value={Number(config.gapX)} range={{ min: 0, max: 500, step: 1 }} shown={`${config.gapX} px`} onChange={(gapX) => setConfig({ gapX })} disabled={disabled} />
              <SliderRow label={t("watermark.panel.gapY")} value={Number(config.gapY)} range={{ min: 0, max: 500, step: 1 }} shown={`${config.gapY} px`} onChange={(gapY) => setConfig({ gapY })} disabled={disabled} />
            </>
          ) : null}
        </>
      );
    case "faceMosaic":
      return (
        <>
          <SegmentedRow label={t("pipeline.faceMosaic.style")} value={String(config.style) as "mosaic"}
            options={(["mosaic", "blur", "solid"] as const).map((style) => ({ value: style as "mosaic", label: t(`faceMosaic.style.${style}`) }))}
            onChange={(style) => setConfig({ style })} disabled={disabled} />
          <SliderRow label={t("pipeline.faceMosaic.intensity")} value={Number(config.intensity)} range={{ min: 0.05, max: 1, step: 0.05 }} shown={`${percent(config.intensity)} %`}
            onChange={(intensity) => setConfig({ intensity })} disabled={disabled} />
        </>
      );
  }
}

function OutputInspector({ output, onOutput, preview, disabled }: { output: PipelineOutput; onOutput: (o: PipelineOutput) => void; preview: string | null; disabled: boolean }) {
  const { t } = useI18n();
  const set = (patch: Partial<PipelineOutput>) => onOutput({ ...output, ...patch });
  return (
    <>
      <ChoiceField<PipelineFormat> label={t("pipeline.output.format")} value={output.format}
        options={FORMAT_KEYS.map((f) => ({ value: f.value, label: t(f.key) }))} onChange={(format) => set({ format })} disabled={disabled} />
      {output.format !== "png" ? (
        <>
          <SliderRow label={t("convert.panel.quality")} value={output.quality} range={{ min: 10, max: 100, step: 1 }} shown={String(output.quality)}
            onChange={(quality) => set({ quality })} disabled={disabled || output.targetSizeKb !== null} />
          <NumberField label={t("pipeline.output.targetSize")} value={output.targetSizeKb} min={10} max={50000} placeholder={t("pipeline.output.noLimit")}
            onChange={(v) => set({ targetSizeKb: v !== null && v > 0 ? v : null })} disabled={disabled} />
        </>
      ) : null}
      {output.format === "jpeg" || output.format === "original" ? (
        <BackgroundRow label={t("pipeline.output.matte")} value={normalizeHexColor(output.background) ?? "#FFFFFF"} swatches={BACKGROUND_SWATCHES}
          onChange={(background) => set({ background })} disabled={disabled} />
      ) : null}
      <SwitchRow label={t("pipeline.output.keepMetadata")} checked={output.keepMetadata} onChange={(keepMetadata) => set({ keepMetadata })} disabled={disabled} />
      <SegmentedRow label={t("pipeline.output.saveTo")} value={output.saveMode}
        options={[
          { value: "subfolder", label: t("pipeline.output.subfolder") }, { value: "sameDir", label: t("pipeline.output.sameDir") },
          { value: "customDir", label: t("pipeline.output.customDir") },
        ]}
        onChange={(saveMode) => set({ saveMode })} disabled={disabled} />
      {output.saveMode === "subfolder" ? <TextField label={t("pipeline.output.subfolderName")} value={output.subfolderName} onChange={(subfolderName) => set({ subfolderName })} disabled={disabled} /> : null}
      {output.saveMode === "customDir" ? <TextField label={t("pipeline.output.folder")} value={output.customDir ?? ""} onChange={(v) => set({ customDir: v || null })} disabled={disabled} /> : null}
      <TextField label={t("pipeline.output.nameTemplate")} value={output.nameTemplate} onChange={(nameTemplate) => set({ nameTemplate })} disabled={disabled} />
      <PanelHint>{t("pipeline.output.tokens", { tokens: "{name} {index} {width} {height} {dims} {date}" })}</PanelHint>
      <div className="grid grid-cols-2 gap-2">
        <NumberField label={t("pipeline.output.indexStart")} value={output.indexStart} min={0} max={99999} onChange={(v) => set({ indexStart: v ?? 0 })} disabled={disabled} />
        <NumberField label={t("pipeline.output.indexPad")} value={output.indexPad} min={1} max={6} onChange={(v) => set({ indexPad: v ?? 1 })} disabled={disabled} />
      </div>
      <SwitchRow label={t("pipeline.output.overwrite")} checked={output.overwrite} onChange={(overwrite) => set({ overwrite })} disabled={disabled} />
      {preview ? <PanelHint>{t("pipeline.output.example", { name: preview })}</PanelHint> : null}
    </>
  );
}

export function PipelinePanel(props: PipelinePanelProps) {
  const { t } = useI18n();
  const { steps, selectedNode, onSelect, onSteps, disabled, diagnostics, sizes } = props;
  const [presetName, setPresetName] = useState("");
  const selectedStep = steps.find((s) => s.id === selectedNode) ?? null;
  const move = (index: number, by: number) => {
    const next = [...steps];
    const [taken] = next.splice(index, 1);
    next.splice(Math.max(0, Math.min(next.length, index + by)), 0, taken!);
    onSteps(next);
  };
  return (
    <>
      <InspectorSection title={t("pipeline.panel.presets")}>
        {props.presets.length > 0 ? (
          <div className="flex flex-wrap gap-1.5">
            {props.presets.map((p) => (
              <span key={p.id} className="inline-flex items-center gap-0.5 rounded-md border border-border bg-secondary/40 pl-2 text-[11px]">
                <button type="button" onClick={() => props.onApplyPreset(p.id)} disabled={disabled}>{p.name}</button>
                <button type="button" aria-label={t("pipeline.panel.deletePreset", { name: p.name })} className="p-1 text-muted-foreground hover:text-destructive" onClick={() => props.onDeletePreset(p.id)} disabled={disabled}>
                  <Trash2 className="size-3" aria-hidden="true" />
                </button>
              </span>
            ))}
          </div>
        ) : <PanelHint>{t("pipeline.panel.presetsEmpty")}</PanelHint>}
        <div className="flex gap-1.5">
          <Input aria-label={t("pipeline.panel.presetName")} placeholder={t("pipeline.panel.presetName")} value={presetName} onChange={(e) => setPresetName(e.target.value)} disabled={disabled} />
          <Button variant="outline" size="sm" disabled={disabled || presetName.trim() === "" || steps.length === 0}
            onClick={() => { props.onSavePreset(presetName.trim()); setPresetName(""); }}>{t("pipeline.panel.savePreset")}</Button>
        </div>
      </InspectorSection>

      <InspectorSection title={t("pipeline.panel.steps")}>
        {steps.length === 0 ? <PanelHint>{t("pipeline.panel.stepsEmpty")}</PanelHint> : null}
        <ol className="flex flex-col gap-1" aria-label={t("pipeline.panel.stepList")}>
          {steps.map((step, i) => {
            const size = sizes?.[i];
            const label = stepLabel(t, step.type);
            return (
              <li key={step.id}
                className={cn("flex items-center gap-1.5 rounded-md border px-2 py-1.5 text-[11px]", step.id === selectedNode ? "border-ring bg-accent/60" : "border-border bg-background", !step.enabled && "opacity-60")}>
                <span className="w-4 text-center font-mono text-[10px] text-muted-foreground">{i + 1}</span>
                <button type="button" className="flex min-w-0 flex-1 flex-col items-start text-left" onClick={() => onSelect(step.id)}>
                  <span className="flex items-center gap-1 font-medium">
                    {label}
                    {isAiStep(step) ? <span className="rounded bg-primary/15 px-1 text-[9px] font-semibold text-primary">{t("pipeline.panel.ai")}</span> : null}
                  </span>
                  {size ? <span className="font-mono text-[10px] text-muted-foreground">{size.width} × {size.height}</span> : null}
                </button>
                <Switch size="sm" aria-label={t("pipeline.panel.enableStep", { step: label })} checked={step.enabled} disabled={disabled}
                  onCheckedChange={(enabled) => onSteps(steps.map((s) => (s.id === step.id ? { ...s, enabled } : s)))} />
                <button type="button" aria-label={t("pipeline.panel.moveUp")} disabled={disabled || i === 0} onClick={() => move(i, -1)} className="p-0.5 text-muted-foreground disabled:opacity-30"><ArrowUp className="size-3" /></button>
                <button type="button" aria-label={t("pipeline.panel.moveDown")} disabled={disabled || i === steps.length - 1} onClick={() => move(i, 1)} className="p-0.5 text-muted-foreground disabled:opacity-30"><ArrowDown className="size-3" /></button>
                <button type="button" aria-label={t("pipeline.panel.removeStep")} disabled={disabled} onClick={() => onSteps(steps.filter((s) => s.id !== step.id))} className="p-0.5 text-muted-foreground hover:text-destructive"><Trash2 className="size-3" /></button>
              </li>
            );
          })}
          <li>
            <button type="button" onClick={() => onSelect("output")}
              className={cn("flex w-full items-center justify-between rounded-md border px-2 py-1.5 text-[11px] font-medium", selectedNode === "output" ? "border-ring bg-accent/60" : "border-dashed border-border")}>
              {t("pipeline.panel.output")}
              <span className="font-mono text-[10px] text-muted-foreground">{props.output.format}</span>
            </button>
          </li>
        </ol>
        <div className="grid grid-cols-2 gap-1">
          {STEP_TYPES.map((type) => (
            // A long step name takes a second line rather than losing its end.
            <Button key={type} variant="outline" size="sm" className="h-auto min-h-7 min-w-0 justify-start gap-1 px-2 py-1 text-[10.5px] whitespace-normal" onClick={() => props.onAddStep(type)} disabled={disabled}>
              <Plus className="size-3" aria-hidden="true" />
              <span className="min-w-0 text-left leading-tight [overflow-wrap:anywhere]">{stepLabel(t, type)}</span>
              {AI_PALETTE.has(type) ? <Sparkles className="ml-auto size-3 text-primary" aria-label={t("pipeline.panel.ai")} /> : null}
            </Button>
          ))}
        </div>
        {diagnostics.map((d) => (
          <p key={d.code} role={d.severity === "error" ? "alert" : undefined} className={cn("flex gap-1 text-[10.5px] leading-snug", d.severity === "error" ? "text-destructive" : "text-warning")}>
            <TriangleAlert className="mt-px size-3 shrink-0" aria-hidden="true" />
            {diagnosticText(t, d)}
          </p>
        ))}
        {canOptimizeOrder(diagnostics) ? (
          <Button variant="outline" size="sm" onClick={props.onOptimize} disabled={disabled}><Wand2 className="size-3" aria-hidden="true" />{t("pipeline.panel.optimize")}</Button>
        ) : null}
        {props.missing.length > 0 ? (
          <div className="flex items-center justify-between gap-2 rounded-md bg-warning/10 px-2 py-1.5 text-[10.5px] text-warning">
            {t("pipeline.panel.missingModels", { count: props.missing.length })}
            <Button size="sm" variant="outline" onClick={props.onDownloadModels}>{t("pipeline.panel.downloadModels")}</Button>
          </div>
        ) : null}
      </InspectorSection>

      <InspectorSection title={selectedStep ? stepLabel(t, selectedStep.type) : t("pipeline.panel.output")}>
        {selectedStep ? (
          <StepInspector step={selectedStep} fonts={props.fonts} disabled={disabled} onChooseImage={() => props.onChooseWatermarkImage(selectedStep.id)}
            onChange={(next) => onSteps(steps.map((s) => (s.id === next.id ? next : s)))} />
        ) : (
          <OutputInspector output={props.output} onOutput={props.onOutput} preview={props.preview} disabled={disabled} />
        )}
      </InspectorSection>
    </>
  );
}
