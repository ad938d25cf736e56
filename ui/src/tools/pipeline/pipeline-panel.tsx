// The pipeline's side panel: presets, the step rail with its palette and diagnostics, the inspector
// of the selected step or of the output, the required models and the name preview.
import { useState } from "react";
import { ArrowDown, ArrowUp, Plus, Sparkles, Trash2, TriangleAlert, Wand2 } from "lucide-react";
import { Button } from "@/components/button";
import { Input, InspectorSection } from "@/components/inspector-controls";
import { Switch } from "@/components/switch";
import { PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import { SegmentedRow, SliderRow, SwitchRow } from "@/tools/batch/panel-controls";
import { cn } from "@/lib/cn";
import {
  AI_PALETTE, RESIZE_MODE_DEFAULTS, STEP_LABELS, STEP_TYPES, canOptimizeOrder, isAiStep,
  type Diagnostic, type PipelineFormat, type PipelineOutput, type PipelinePreset, type PipelineStep, type Size, type StepType,
} from "./pipeline-logic";

export const DIAGNOSTIC_TEXTS: Record<Diagnostic["code"], string> = {
  upscaleBeforeRemoveBg: "Running Remove Background before Upscale is much faster with identical cutout quality.",
  watermarkBeforeCrop: "Watermark runs before cropping or Product White BG and may be clipped.",
  duplicateRemoveBg: "Multiple Remove Background steps are enabled.",
  exceedsMaxPixels: "Projected size ({detail}) exceeds the 100 MP safety limit. Add a resize step first.",
};

export const diagnosticText = (d: Diagnostic) => DIAGNOSTIC_TEXTS[d.code].replace("{detail}", d.detail ?? "");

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
  disabled: boolean;
}

const FORMATS: { value: PipelineFormat; label: string }[] = [
  { value: "original", label: "Keep original" },
  { value: "jpeg", label: "JPEG" },
  { value: "png", label: "PNG (Lossless)" },
  { value: "pngLossy", label: "PNG (Compressed)" },
  { value: "webp", label: "WebP" },
];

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

function StepInspector({ step, onChange, onChooseImage, disabled }: { step: PipelineStep; onChange: (s: PipelineStep) => void; onChooseImage: () => void; disabled: boolean }) {
  const config = (step.config ?? {}) as Json;
  const setConfig = (patch: Json) => onChange({ ...step, config: { ...config, ...patch } });
  const mode = (step.mode ?? {}) as Json;
  const setMode = (patch: Json) => onChange({ ...step, mode: { ...mode, ...patch } });
  switch (step.type) {
    case "removeBg":
      return <PanelHint>Cuts the subject out with the background-removal model; later steps see a transparent background.</PanelHint>;
    case "upscale":
      return (
        <SegmentedRow label="Scale" value={String(step.scale) as "2x" | "4x"} options={[{ value: "2x", label: "2×" }, { value: "4x", label: "4×" }]}
          onChange={(scale) => onChange({ ...step, scale })} disabled={disabled} />
      );
    case "rotate":
      return (
        <>
          <SegmentedRow label="Rotation" value={String(step.rotate) as "0" | "90" | "180" | "270"}
            options={["0", "90", "180", "270"].map((v) => ({ value: v as "0", label: `${v}°` }))}
            onChange={(v) => onChange({ ...step, rotate: Number(v) })} disabled={disabled} />
          <SwitchRow label="Flip horizontally" checked={step.flipH === true} onChange={(flipH) => onChange({ ...step, flipH })} disabled={disabled} />
          <SwitchRow label="Flip vertically" checked={step.flipV === true} onChange={(flipV) => onChange({ ...step, flipV })} disabled={disabled} />
        </>
      );
    case "resize": {
      const kind = String(mode.kind) as "scale" | "edge" | "fixed" | "autoCrop";
      return (
        <>
          <SegmentedRow label="Mode" value={kind}
            options={[{ value: "scale", label: "Scale" }, { value: "edge", label: "Edge" }, { value: "fixed", label: "Fixed" }, { value: "autoCrop", label: "Auto crop" }]}
            onChange={(k) => onChange({ ...step, mode: { ...RESIZE_MODE_DEFAULTS[k] } })} disabled={disabled} />
          {kind === "scale" ? (
            <SliderRow label="Percent" value={Number(mode.percent)} range={{ min: 10, max: 200, step: 5 }} shown={`${mode.percent} %`}
              onChange={(percent) => setMode({ percent })} disabled={disabled} />
          ) : null}
          {kind === "edge" ? (
            <>
              <SegmentedRow label="Edge" value={String(mode.edge) as "long"}
                options={[{ value: "long", label: "Long" }, { value: "short", label: "Short" }, { value: "width", label: "Width" }, { value: "height", label: "Height" }] as { value: "long"; label: string }[]}
                onChange={(edge) => setMode({ edge })} disabled={disabled} />
              <NumberField label="Pixels" value={Number(mode.pixels)} min={1} max={30000} onChange={(v) => setMode({ pixels: v ?? 1 })} disabled={disabled} />
            </>
          ) : null}
          {kind === "fixed" ? (
            <>
              <NumberField label="Width" value={Number(mode.width)} min={1} max={30000} onChange={(v) => setMode({ width: v ?? 1 })} disabled={disabled} />
              <NumberField label="Height" value={Number(mode.height)} min={1} max={30000} onChange={(v) => setMode({ height: v ?? 1 })} disabled={disabled} />
              <SegmentedRow label="Fit" value={String(mode.fit) as "cover"}
                options={[{ value: "cover", label: "Cover" }, { value: "contain", label: "Contain" }, { value: "inside", label: "Inside" }, { value: "stretch", label: "Stretch" }] as { value: "cover"; label: string }[]}
                onChange={(fit) => setMode({ fit })} disabled={disabled} />
            </>
          ) : null}
          {kind === "autoCrop" ? (
            <SliderRow label="Margin" value={Number(mode.marginPercent)} range={{ min: 0, max: 40, step: 1 }} shown={`${mode.marginPercent} %`}
              onChange={(marginPercent) => setMode({ marginPercent })} disabled={disabled} />
          ) : null}
          <SwitchRow label="Never enlarge" checked={step.withoutEnlargement === true} onChange={(withoutEnlargement) => onChange({ ...step, withoutEnlargement })} disabled={disabled} />
        </>
      );
    }
    case "whiteBg":
      return (
        <>
          <SwitchRow label="Automatic cut-out" checked={config.autoCutout === true} onChange={(autoCutout) => setConfig({ autoCutout })} disabled={disabled} />
          <SegmentedRow label="Canvas" value={String(config.canvasPreset) as "square1200"}
            options={[{ value: "square800", label: "800" }, { value: "square1200", label: "1200" }, { value: "square2000", label: "2000" }, { value: "portrait34", label: "3:4" }, { value: "original", label: "Original" }] as { value: "square1200"; label: string }[]}
            onChange={(canvasPreset) => setConfig({ canvasPreset })} disabled={disabled} />
          <SliderRow label="Subject scale" value={Math.round(Number(config.contentRatio) * 100)} range={{ min: 35, max: 95, step: 1 }}
            shown={`${Math.round(Number(config.contentRatio) * 100)} %`} onChange={(v) => setConfig({ contentRatio: v / 100 })} disabled={disabled} />
          <SwitchRow label="Flat-lay shadow" checked={config.shadowMode === "flatLay"} onChange={(on) => setConfig({ shadowMode: on ? "flatLay" : "none" })} disabled={disabled} />
          {config.shadowMode === "flatLay" ? (
            <>
              <SliderRow label="Light azimuth" value={Number(config.lightAzimuth)} range={{ min: 0, max: 360, step: 1 }} shown={`${config.lightAzimuth}°`}
                onChange={(lightAzimuth) => setConfig({ lightAzimuth })} disabled={disabled} />
              <SliderRow label="Light elevation" value={Number(config.lightElevation)} range={{ min: 15, max: 85, step: 1 }} shown={`${config.lightElevation}°`}
                onChange={(lightElevation) => setConfig({ lightElevation })} disabled={disabled} />
              <SliderRow label="Shadow intensity" value={Math.round(Number(config.shadowIntensity) * 100)} range={{ min: 0, max: 100, step: 1 }}
                shown={`${Math.round(Number(config.shadowIntensity) * 100)} %`} onChange={(v) => setConfig({ shadowIntensity: v / 100 })} disabled={disabled} />
              <SliderRow label="Shadow softness" value={Math.round(Number(config.shadowSoftness) * 100)} range={{ min: 0, max: 100, step: 1 }}
                shown={`${Math.round(Number(config.shadowSoftness) * 100)} %`} onChange={(v) => setConfig({ shadowSoftness: v / 100 })} disabled={disabled} />
            </>
          ) : null}
        </>
      );
    case "watermark":
      return (
        <>
          <SegmentedRow label="Type" value={String(config.kind) as "text" | "image"} options={[{ value: "text", label: "Text" }, { value: "image", label: "Image" }]}
            onChange={(kind) => setConfig({ kind })} disabled={disabled} />
          {config.kind === "image" ? (
            <PanelRow label="Picture" value={String(config.imagePath || "none")}>
              <Button variant="outline" size="sm" onClick={onChooseImage} disabled={disabled}>Choose image…</Button>
            </PanelRow>
          ) : (
            <TextField label="Text" value={String(config.text ?? "")} onChange={(text) => setConfig({ text })} disabled={disabled} />
          )}
          <SliderRow label="Size" value={Number(config.size)} range={config.sizeMode === "px" ? { min: 4, max: 400, step: 1 } : { min: 1, max: 40, step: 1 }}
            shown={config.sizeMode === "px" ? `${config.size} px` : `${config.size} %`} onChange={(size) => setConfig({ size })} disabled={disabled} />
          <SliderRow label="Opacity" value={Number(config.opacity)} range={{ min: 1, max: 100, step: 1 }} shown={`${config.opacity} %`}
            onChange={(opacity) => setConfig({ opacity })} disabled={disabled} />
          <SliderRow label="Rotation" value={Number(config.rotation)} range={{ min: -180, max: 180, step: 1 }} shown={`${config.rotation}°`}
            onChange={(rotation) => setConfig({ rotation })} disabled={disabled} />
          <SegmentedRow label="Position" value={String(config.position) as "fixed" | "tile"} options={[{ value: "fixed", label: "Anchor" }, { value: "tile", label: "Tile" }]}
            onChange={(position) => setConfig({ position })} disabled={disabled} />
          <SliderRow label="Margin" value={Number(config.margin)} range={{ min: 0, max: 1000, step: 1 }} shown={`${config.margin} px`}
            onChange={(margin) => setConfig({ margin })} disabled={disabled} />
          {config.position === "tile" ? (
            <>
              <SliderRow label="Gap X" value={Number(config.gapX)} range={{ min: 0, max: 500, step: 1 }} shown={`${config.gapX} px`} onChange={(gapX) => setConfig({ gapX })} disabled={disabled} />
              <SliderRow label="Gap Y" value={Number(config.gapY)} range={{ min: 0, max: 500, step: 1 }} shown={`${config.gapY} px`} onChange={(gapY) => setConfig({ gapY })} disabled={disabled} />
            </>
          ) : null}
        </>
      );
    case "faceMosaic":
      return (
        <>
          <SegmentedRow label="Style" value={String(config.style) as "mosaic"}
            options={[{ value: "mosaic", label: "Mosaic" }, { value: "blur", label: "Blur" }, { value: "solid", label: "Solid" }] as { value: "mosaic"; label: string }[]}
            onChange={(style) => setConfig({ style })} disabled={disabled} />
          <SliderRow label="Intensity" value={Number(config.intensity)} range={{ min: 0.05, max: 1, step: 0.05 }} shown={`${Math.round(Number(config.intensity) * 100)} %`}
            onChange={(intensity) => setConfig({ intensity })} disabled={disabled} />
        </>
      );
  }
}

function OutputInspector({ output, onOutput, preview, disabled }: { output: PipelineOutput; onOutput: (o: PipelineOutput) => void; preview: string | null; disabled: boolean }) {
  const set = (patch: Partial<PipelineOutput>) => onOutput({ ...output, ...patch });
  return (
    <>
      <PanelRow label="Format">
        <select aria-label="Format" className="h-8 rounded-md border border-input bg-background px-2 text-[11px]" value={output.format}
          onChange={(e) => set({ format: e.target.value as PipelineFormat })} disabled={disabled}>
          {FORMATS.map((f) => <option key={f.value} value={f.value}>{f.label}</option>)}
        </select>
      </PanelRow>
      {output.format !== "png" ? (
        <>
          <SliderRow label="Quality" value={output.quality} range={{ min: 10, max: 100, step: 1 }} shown={String(output.quality)}
            onChange={(quality) => set({ quality })} disabled={disabled || output.targetSizeKb !== null} />
          <NumberField label="Target size limit (KB)" value={output.targetSizeKb} min={10} max={50000} placeholder="No limit"
            onChange={(v) => set({ targetSizeKb: v !== null && v > 0 ? v : null })} disabled={disabled} />
        </>
      ) : null}
      {output.format === "jpeg" || output.format === "original" ? (
        <PanelRow label="Matte background" value={output.background}>
          <div className="flex items-center gap-1.5">
            {["#FFFFFF", "#000000", "#F5F5F5"].map((c) => (
              <button key={c} type="button" aria-label={c} title={c} disabled={disabled} onClick={() => set({ background: c })}
                className={cn("size-6 rounded-md border", output.background.toUpperCase() === c ? "ring-2 ring-ring" : "border-border")} style={{ background: c }} />
            ))}
            <Input aria-label="Matte color" className="h-6 flex-1" value={output.background} onChange={(e) => set({ background: e.target.value })} disabled={disabled} />
          </div>
        </PanelRow>
      ) : null}
      <SwitchRow label="Keep metadata" checked={output.keepMetadata} onChange={(keepMetadata) => set({ keepMetadata })} disabled={disabled} />
      <SegmentedRow label="Save to" value={output.saveMode}
        options={[{ value: "subfolder", label: "Subfolder" }, { value: "sameDir", label: "Same folder" }, { value: "customDir", label: "Folder…" }]}
        onChange={(saveMode) => set({ saveMode })} disabled={disabled} />
      {output.saveMode === "subfolder" ? <TextField label="Subfolder name" value={output.subfolderName} onChange={(subfolderName) => set({ subfolderName })} disabled={disabled} /> : null}
      {output.saveMode === "customDir" ? <TextField label="Output folder" value={output.customDir ?? ""} onChange={(v) => set({ customDir: v || null })} disabled={disabled} /> : null}
      <TextField label="Name template" value={output.nameTemplate} onChange={(nameTemplate) => set({ nameTemplate })} disabled={disabled} />
      <PanelHint>Tokens: {"{name} {index} {width} {height} {dims} {date}"}</PanelHint>
      <div className="grid grid-cols-2 gap-2">
        <NumberField label="Start #" value={output.indexStart} min={0} max={99999} onChange={(v) => set({ indexStart: v ?? 0 })} disabled={disabled} />
        <NumberField label="Digits" value={output.indexPad} min={1} max={6} onChange={(v) => set({ indexPad: v ?? 1 })} disabled={disabled} />
      </div>
      <SwitchRow label="Overwrite existing files" checked={output.overwrite} onChange={(overwrite) => set({ overwrite })} disabled={disabled} />
      {preview ? <PanelHint>Example: {preview}</PanelHint> : null}
    </>
  );
}

export function PipelinePanel(props: PipelinePanelProps) {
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
      <InspectorSection title="Presets">
        {props.presets.length > 0 ? (
          <div className="flex flex-wrap gap-1.5">
            {props.presets.map((p) => (
              <span key={p.id} className="inline-flex items-center gap-0.5 rounded-md border border-border bg-secondary/40 pl-2 text-[11px]">
                <button type="button" onClick={() => props.onApplyPreset(p.id)} disabled={disabled}>{p.name}</button>
                <button type="button" aria-label={`Delete ${p.name}`} className="p-1 text-muted-foreground hover:text-destructive" onClick={() => props.onDeletePreset(p.id)} disabled={disabled}>
                  <Trash2 className="size-3" aria-hidden="true" />
                </button>
              </span>
            ))}
          </div>
        ) : <PanelHint>Save a chain to reuse it later.</PanelHint>}
        <div className="flex gap-1.5">
          <Input aria-label="Preset name" placeholder="Preset name" value={presetName} onChange={(e) => setPresetName(e.target.value)} disabled={disabled} />
          <Button variant="outline" size="sm" disabled={disabled || presetName.trim() === "" || steps.length === 0}
            onClick={() => { props.onSavePreset(presetName.trim()); setPresetName(""); }}>Save</Button>
        </div>
      </InspectorSection>

      <InspectorSection title="Steps">
        {steps.length === 0 ? <PanelHint>Add steps below; they run top to bottom on every image.</PanelHint> : null}
        <ol className="flex flex-col gap-1" aria-label="Pipeline steps">
          {steps.map((step, i) => {
            const size = sizes?.[i];
            return (
              <li key={step.id}
                className={cn("flex items-center gap-1.5 rounded-md border px-2 py-1.5 text-[11px]", step.id === selectedNode ? "border-ring bg-accent/60" : "border-border bg-background", !step.enabled && "opacity-60")}>
                <span className="w-4 text-center font-mono text-[10px] text-muted-foreground">{i + 1}</span>
                <button type="button" className="flex min-w-0 flex-1 flex-col items-start text-left" onClick={() => onSelect(step.id)}>
                  <span className="flex items-center gap-1 font-medium">
                    {STEP_LABELS[step.type]}
                    {isAiStep(step) ? <span className="rounded bg-primary/15 px-1 text-[9px] font-semibold text-primary">AI</span> : null}
                  </span>
                  {size ? <span className="font-mono text-[10px] text-muted-foreground">{size.width} × {size.height}</span> : null}
                </button>
                <Switch size="sm" aria-label={`Enable ${STEP_LABELS[step.type]}`} checked={step.enabled} disabled={disabled}
                  onCheckedChange={(enabled) => onSteps(steps.map((s) => (s.id === step.id ? { ...s, enabled } : s)))} />
                <button type="button" aria-label="Move up" disabled={disabled || i === 0} onClick={() => move(i, -1)} className="p-0.5 text-muted-foreground disabled:opacity-30"><ArrowUp className="size-3" /></button>
                <button type="button" aria-label="Move down" disabled={disabled || i === steps.length - 1} onClick={() => move(i, 1)} className="p-0.5 text-muted-foreground disabled:opacity-30"><ArrowDown className="size-3" /></button>
                <button type="button" aria-label="Remove step" disabled={disabled} onClick={() => onSteps(steps.filter((s) => s.id !== step.id))} className="p-0.5 text-muted-foreground hover:text-destructive"><Trash2 className="size-3" /></button>
              </li>
            );
          })}
          <li>
            <button type="button" onClick={() => onSelect("output")}
              className={cn("flex w-full items-center justify-between rounded-md border px-2 py-1.5 text-[11px] font-medium", selectedNode === "output" ? "border-ring bg-accent/60" : "border-dashed border-border")}>
              Output
              <span className="font-mono text-[10px] text-muted-foreground">{props.output.format}</span>
            </button>
          </li>
        </ol>
        <div className="grid grid-cols-2 gap-1">
          {STEP_TYPES.map((type) => (
            <Button key={type} variant="outline" size="sm" className="min-w-0 justify-start gap-1 overflow-hidden px-2 text-[10.5px]" onClick={() => props.onAddStep(type)} disabled={disabled}>
              <Plus className="size-3" aria-hidden="true" />
              <span className="truncate">{STEP_LABELS[type]}</span>
              {AI_PALETTE.has(type) ? <Sparkles className="ml-auto size-3 text-primary" aria-label="AI" /> : null}
            </Button>
          ))}
        </div>
        {diagnostics.map((d) => (
          <p key={d.code} role={d.severity === "error" ? "alert" : undefined} className={cn("flex gap-1 text-[10.5px] leading-snug", d.severity === "error" ? "text-destructive" : "text-warning")}>
            <TriangleAlert className="mt-px size-3 shrink-0" aria-hidden="true" />
            {diagnosticText(d)}
          </p>
        ))}
        {canOptimizeOrder(diagnostics) ? (
          <Button variant="outline" size="sm" onClick={props.onOptimize} disabled={disabled}><Wand2 className="size-3" aria-hidden="true" />Optimize order</Button>
        ) : null}
        {props.missing.length > 0 ? (
          <div className="flex items-center justify-between gap-2 rounded-md bg-warning/10 px-2 py-1.5 text-[10.5px] text-warning">
            {props.missing.length} required AI model(s) not downloaded
            <Button size="sm" variant="outline" onClick={props.onDownloadModels}>Download models</Button>
          </div>
        ) : null}
      </InspectorSection>

      <InspectorSection title={selectedStep ? STEP_LABELS[selectedStep.type] : "Output"}>
        {selectedStep ? (
          <StepInspector step={selectedStep} disabled={disabled} onChooseImage={() => props.onChooseWatermarkImage(selectedStep.id)}
            onChange={(next) => onSteps(steps.map((s) => (s.id === next.id ? next : s)))} />
        ) : (
          <OutputInspector output={props.output} onOutput={props.onOutput} preview={props.preview} disabled={disabled} />
        )}
      </InspectorSection>
    </>
  );
}
