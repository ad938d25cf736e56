// The rules panel of Batch Rename: presets, the rule pipeline with one card per rule, how the batch
// runs (in place or copied, and what a collision does) and the run button.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Braces, CaseSensitive, ChevronDown, ChevronUp, Eraser, FileType, ListOrdered, LoaderCircle, Plus, Replace, TextCursorInput, Trash2, X } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { Button } from "@/components/button";
import { InspectorSection } from "@/components/inspector-controls";
import { SegmentedControl } from "@/components/segmented-control";
import { Switch } from "@/components/switch";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { ParametersPanel, PanelHint, PanelRow } from "@/tools/batch/workspace-chrome";
import type { ConflictPolicy, RenameMode, RenamePlan } from "./rename-plan";
import { BUILTIN_PRESETS, RULE_TYPES, type RenamePreset, type RenameRule, type RuleType } from "./rename-rules";

export interface RenamePanelProps {
  rules: RenameRule[];
  onRules: (rules: RenameRule[]) => void;
  onAddRule: (type: RuleType) => void;
  presets: RenamePreset[];
  onApplyPreset: (preset: RenamePreset) => void;
  onSavePreset: (name: string) => void;
  onDeletePreset: (id: string) => void;
  mode: RenameMode;
  onMode: (mode: RenameMode) => void;
  outputDir: string | null;
  onChooseOutput: () => void;
  policy: ConflictPolicy;
  onPolicy: (policy: ConflictPolicy) => void;
  plan: RenamePlan;
  canRun: boolean;
  running: boolean;
  desktop: boolean;
  onRun: () => void;
  onReset: () => void;
}

/// The whole number at the start of the text, clamped; the old value when there is none.
export function readNumberField(text: string, previous: number, min: number, max: number): number {
  const match = /^\s*-?\d+/.exec(text);
  if (!match) return previous;
  return Math.min(max, Math.max(min, Number.parseInt(match[0], 10)));
}

const inputClass =
  "h-7 w-full rounded-md border border-input bg-background px-2 text-[11.5px] outline-none focus-visible:ring-2 focus-visible:ring-ring/40 disabled:opacity-50";

function TextField(props: { label?: string; value: string; placeholder?: string; onChange: (v: string) => void; disabled?: boolean; maxLength?: number }) {
  const field = (
    <input
      className={inputClass}
      value={props.value}
      placeholder={props.placeholder}
      maxLength={props.maxLength}
      disabled={props.disabled}
      aria-label={props.label ?? props.placeholder}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
  return props.label ? <PanelRow label={props.label}>{field}</PanelRow> : field;
}

/** Whether a typed number is one the field takes as it is (out of range, it is clamped). */
export function numberFieldTakes(text: string, min: number, max: number): boolean {
  const match = /^\s*(-?\d+)\s*$/.exec(text);
  if (!match) return false;
  const value = Number.parseInt(match[1]!, 10);
  return value >= min && value <= max;
}

/**
 * A whole-number field. A value it cannot take as typed (out of range, not a number) is refused in
 * sight: the field is marked and says which value the rules use instead, and shows that value once
 * it is left.
 */
function NumberField(props: { label: string; value: number; min: number; max: number; onChange: (v: number) => void; disabled?: boolean }) {
  const { t } = useI18n();
  const [text, setText] = useState<string | null>(null);
  const refused = text !== null && !numberFieldTakes(text, props.min, props.max);
  return (
    <PanelRow label={props.label}>
      <input
        className={cn(inputClass, refused && "border-destructive/70")}
        inputMode="numeric"
        aria-label={props.label}
        aria-invalid={refused || undefined}
        disabled={props.disabled}
        value={text ?? String(props.value)}
        onChange={(e) => {
          setText(e.target.value);
          const next = readNumberField(e.target.value, props.value, props.min, props.max);
          if (next !== props.value) props.onChange(next);
        }}
        onBlur={() => setText(null)}
      />
      {refused ? <PanelHint tone="error">{t("rename.field.outOfRange", { min: props.min, max: props.max, value: props.value })}</PanelHint> : null}
    </PanelRow>
  );
}

function Toggle({ label, checked, onChange, disabled }: { label: string; checked: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <label className="flex items-center justify-between gap-2 text-[11px] font-medium">
      <span>{label}</span>
      <Switch size="sm" checked={checked} onCheckedChange={onChange} disabled={disabled} aria-label={label} />
    </label>
  );
}

function Choice<T extends string>({ label, options, value, onChange, disabled }: { label?: string; options: { value: T; label: string }[]; value: T; onChange: (v: T) => void; disabled?: boolean }) {
  // Zero width stretched to the row: long option labels shorten instead of widening the panel.
  const control = (
    <div className="w-0 min-w-full">
      <SegmentedControl<T> options={options} value={value} onChange={onChange} disabled={disabled} />
    </div>
  );
  return label ? <PanelRow label={label}>{control}</PanelRow> : control;
}

const RULE_ICONS: Record<RuleType, LucideIcon> = {
  replace: Replace,
  add: TextCursorInput,
  numbering: ListOrdered,
  remove: Eraser,
  case: CaseSensitive,
  template: Braces,
  extension: FileType,
};

/// Closes a popover menu on Escape or a press outside `box`.
function useDismiss(open: boolean, close: () => void) {
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    const onPress = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node | null)) close();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onPress, true);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onPress, true);
    };
  }, [open, close]);
  return box;
}

const TOKENS = ["{name}", "{index}", "{folder}", "{dims}", "{width}", "{height}", "{date}", "{created}", "{taken}", "{camera}"];

function RuleBodyEditor({ rule, update, error, disabled }: { rule: RenameRule; update: (patch: Partial<RenameRule>) => void; error?: string; disabled: boolean }) {
  const { t } = useI18n();
  switch (rule.type) {
    case "replace":
      return (
        <>
          <TextField label={t("rename.field.find")} placeholder={t("rename.field.findPlaceholder")} value={rule.find} onChange={(find) => update({ find })} disabled={disabled} />
          <TextField label={t("rename.field.replace")} placeholder={t("rename.field.replacePlaceholder")} value={rule.replace} onChange={(replace) => update({ replace })} disabled={disabled} />
          <Toggle label={t("rename.field.regex")} checked={rule.useRegex} onChange={(useRegex) => update({ useRegex })} disabled={disabled} />
          <Toggle label={t("rename.field.matchCase")} checked={rule.caseSensitive} onChange={(caseSensitive) => update({ caseSensitive })} disabled={disabled} />
          <Toggle label={t("rename.field.replaceAll")} checked={rule.replaceAll} onChange={(replaceAll) => update({ replaceAll })} disabled={disabled} />
          {error ? <PanelHint tone="error">{error}</PanelHint> : null}
        </>
      );
    case "add":
      return (
        <>
          <TextField label={t("rename.field.text")} placeholder={t("rename.field.textPlaceholder")} value={rule.text} onChange={(text) => update({ text })} disabled={disabled} />
          <Choice value={rule.position} onChange={(position) => update({ position })} disabled={disabled}
            options={[{ value: "prefix", label: t("rename.field.prefix") }, { value: "suffix", label: t("rename.field.suffix") }, { value: "index", label: t("rename.field.index") }]} />
          {rule.position === "index" ? (
            <>
              <NumberField label={t("rename.field.position")} value={rule.index} min={0} max={200} onChange={(index) => update({ index })} disabled={disabled} />
              <Choice label={t("rename.field.from")} value={rule.fromEnd ? "end" : "start"} onChange={(v) => update({ fromEnd: v === "end" })} disabled={disabled}
                options={[{ value: "start", label: t("rename.field.start") }, { value: "end", label: t("rename.field.end") }]} />
            </>
          ) : null}
        </>
      );
    case "remove":
      return (
        <>
          <Choice value={rule.mode} onChange={(mode) => update({ mode })} disabled={disabled}
            options={[{ value: "whitespace", label: t("rename.field.spaces") }, { value: "chars", label: t("rename.field.text") }, { value: "range", label: t("rename.field.range") }]} />
          {rule.mode === "whitespace" ? <Toggle label={t("rename.field.stripSymbols")} checked={rule.stripSymbols} onChange={(stripSymbols) => update({ stripSymbols })} disabled={disabled} /> : null}
          {rule.mode === "chars" ? (
            <>
              <TextField placeholder={t("rename.field.removePlaceholder")} value={rule.text} onChange={(text) => update({ text })} disabled={disabled} />
              <Toggle label={t("rename.field.matchCase")} checked={rule.caseSensitive} onChange={(caseSensitive) => update({ caseSensitive })} disabled={disabled} />
            </>
          ) : null}
          {rule.mode === "range" ? (
            <>
              <Choice value={rule.rangeFrom} onChange={(rangeFrom) => update({ rangeFrom })} disabled={disabled}
                options={[{ value: "start", label: t("rename.field.start") }, { value: "end", label: t("rename.field.end") }]} />
              <NumberField label={t("rename.field.offset")} value={rule.rangeStart} min={0} max={200} onChange={(rangeStart) => update({ rangeStart })} disabled={disabled} />
              <NumberField label={t("rename.field.count")} value={rule.rangeCount} min={0} max={200} onChange={(rangeCount) => update({ rangeCount })} disabled={disabled} />
            </>
          ) : null}
        </>
      );
    case "numbering":
      return (
        <>
          <Choice value={rule.position} onChange={(position) => update({ position })} disabled={disabled}
            options={[{ value: "suffix", label: t("rename.field.suffix") }, { value: "prefix", label: t("rename.field.prefix") }, { value: "replace", label: t("rename.field.replaceMode") }]} />
          <NumberField label={t("rename.field.start")} value={rule.start} min={0} max={999_999} onChange={(start) => update({ start })} disabled={disabled} />
          <NumberField label={t("rename.field.step")} value={rule.step} min={1} max={1000} onChange={(step) => update({ step })} disabled={disabled} />
          <NumberField label={t("rename.field.digits")} value={rule.padding} min={1} max={6} onChange={(padding) => update({ padding })} disabled={disabled} />
          <TextField label={t("rename.field.separator")} value={rule.separator} maxLength={6} onChange={(separator) => update({ separator })} disabled={disabled || rule.position === "replace"} />
          <Toggle label={t("rename.field.resetPerFolder")} checked={rule.resetPerFolder} onChange={(resetPerFolder) => update({ resetPerFolder })} disabled={disabled} />
        </>
      );
    case "case":
      return (
        <div className="grid grid-cols-2 gap-1">
          {(["lower", "upper", "title", "snake", "kebab", "camel"] as const).map((mode) => (
            <Button key={mode} size="sm" variant={rule.mode === mode ? "default" : "outline"} disabled={disabled} onClick={() => update({ mode })}>
              {t(`rename.case.${mode}`)}
            </Button>
          ))}
        </div>
      );
    case "template":
      return (
        <>
          <TextField label={t("rename.field.pattern")} placeholder="{folder}_{index}" value={rule.pattern} onChange={(pattern) => update({ pattern })} disabled={disabled} />
          <div className="flex flex-wrap gap-1">
            {TOKENS.map((token) => (
              <button key={token} type="button" disabled={disabled} onClick={() => update({ pattern: rule.pattern + token })}
                className="rounded border border-border bg-secondary/60 px-1.5 py-px font-mono text-[10px] hover:bg-secondary disabled:opacity-50">
                {token}
              </button>
            ))}
          </div>
          <Choice label={t("rename.field.dateFormat")} value={rule.dateFormat} onChange={(dateFormat) => update({ dateFormat })} disabled={disabled}
            options={(["YYYYMMDD", "YYYY-MM-DD", "YYYY_MM_DD"] as const).map((value) => ({ value, label: value }))} />
          <NumberField label={t("rename.field.digits")} value={rule.indexPadding} min={1} max={6} onChange={(indexPadding) => update({ indexPadding })} disabled={disabled} />
          {rule.pattern.includes("{index}") ? (
            <Toggle label={t("rename.field.resetPerFolder")} checked={rule.resetPerFolder} onChange={(resetPerFolder) => update({ resetPerFolder })} disabled={disabled} />
          ) : null}
        </>
      );
    case "extension":
      return (
        <>
          <div className="grid grid-cols-1 gap-1">
            {(["lower", "upper", "normalize-jpg", "replace"] as const).map((mode) => (
              <Button key={mode} size="sm" variant={rule.mode === mode ? "default" : "outline"} disabled={disabled} onClick={() => update({ mode })}>
                {t(`rename.ext.${mode}`)}
              </Button>
            ))}
          </div>
          {rule.mode === "replace" ? (
            <>
              <TextField placeholder="jpg" value={rule.customExt} onChange={(text) => update({ customExt: text.replace(/[^A-Za-z0-9]/g, "") })} disabled={disabled} />
              <PanelHint>{t("rename.ext.note")}</PanelHint>
            </>
          ) : null}
        </>
      );
  }
}

function IconButton({ label, onClick, disabled, children }: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <Button variant="ghost" size="icon" className="size-6" aria-label={label} title={label} disabled={disabled} onClick={onClick}>
      {children}
    </Button>
  );
}

function RuleCard(props: { rule: RenameRule; index: number; count: number; error?: string; disabled: boolean; onChange: (rule: RenameRule) => void; onMove: (by: number) => void; onRemove: () => void }) {
  const { t } = useI18n();
  const { rule } = props;
  const update = (patch: Partial<RenameRule>) => props.onChange({ ...rule, ...patch } as RenameRule);
  const Icon = RULE_ICONS[rule.type];
  return (
    <div data-slot="rule-card" data-rule={rule.type} className={`rounded-md border border-border bg-background ${rule.enabled ? "" : "opacity-55"}`}>
      <div className="flex items-center gap-1 px-2 py-1.5">
        {/* Width 0: the scroll area sizes its content to the widest row, so a long label must not widen the card. */}
        <button type="button" className="flex w-0 min-w-0 flex-1 items-center gap-1.5 text-left" onClick={() => update({ collapsed: !rule.collapsed })}>
          <span className="rounded bg-secondary px-1 text-[10px] font-semibold tabular-nums text-muted-foreground">{props.index + 1}</span>
          <Icon className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
          <span className="truncate text-[11.5px] font-semibold">{t(`rename.rule.${rule.type}`)}</span>
        </button>
        <IconButton label={t("rename.rule.up")} disabled={props.disabled || props.index === 0} onClick={() => props.onMove(-1)}><ChevronUp className="size-3.5" /></IconButton>
        <IconButton label={t("rename.rule.down")} disabled={props.disabled || props.index === props.count - 1} onClick={() => props.onMove(1)}><ChevronDown className="size-3.5" /></IconButton>
        <Switch size="sm" checked={rule.enabled} onCheckedChange={(enabled) => update({ enabled })} disabled={props.disabled} aria-label={t("rename.rule.enabled")} />
        <IconButton label={t("rename.rule.remove.button")} disabled={props.disabled} onClick={props.onRemove}><X className="size-3.5" /></IconButton>
      </div>
      {rule.collapsed ? null : (
        <div className="flex flex-col gap-2 border-t border-border px-2 py-2">
          <RuleBodyEditor rule={rule} update={update} error={props.error} disabled={props.disabled} />
        </div>
      )}
    </div>
  );
}

export function RenamePanel(props: RenamePanelProps) {
  const { t } = useI18n();
  const [naming, setNaming] = useState<string | null>(null);
  const [presetMenu, setPresetMenu] = useState(false);
  const [ruleMenu, setRuleMenu] = useState(false);
  const locked = props.running;
  const { rules } = props;
  const moveRule = (index: number, by: number) => {
    const to = index + by;
    if (to < 0 || to >= rules.length) return;
    const next = [...rules];
    [next[index], next[to]] = [next[to], next[index]];
    props.onRules(next);
  };
  const savePreset = () => {
    if (naming === null || !naming.trim()) return;
    props.onSavePreset(naming.trim());
    setNaming(null);
  };
  const runLabel = props.running ? t("rename.run.running") : props.plan.willRename > 0 ? t("rename.run.count", { count: props.plan.willRename }) : t("rename.run.start");
  const closeRuleMenu = useCallback(() => setRuleMenu(false), []);
  const ruleMenuBox = useDismiss(ruleMenu, closeRuleMenu);
  /// One entry per rule type with its icon, label and description: the empty pipeline's buttons
  /// and the "Add rule" menu's items.
  const ruleChoice = (type: RuleType, asMenu: boolean) => {
    const Icon = RULE_ICONS[type];
    return (
      <button key={type} type="button" disabled={locked} data-rule-type={type} role={asMenu ? "menuitem" : undefined}
        onClick={() => { props.onAddRule(type); if (asMenu) setRuleMenu(false); }}
        className={`flex w-full items-start gap-2 rounded-md px-2 py-1.5 text-left hover:bg-secondary disabled:opacity-50 ${asMenu ? "" : "border border-border"}`}>
        <span className="mt-px flex size-6 shrink-0 items-center justify-center rounded-md bg-secondary text-foreground/80">
          <Icon className="size-3.5" aria-hidden="true" />
        </span>
        <span className="flex min-w-0 flex-col">
          <span className="text-[11.5px] font-semibold">{t(`rename.rule.${type}`)}</span>
          <span className="text-[10.5px] leading-snug text-muted-foreground">{t(`rename.rule.${type}.desc`)}</span>
        </span>
      </button>
    );
  };

  return (
    <ParametersPanel
      title={t("rename.panel.title")}
      resetLabel={t("rename.panel.reset")}
      resetHint={t("rename.panel.resetHint")}
      onReset={props.onReset}
      resetDisabled={locked}
      footer={
        <Button size="lg" className="w-full" disabled={!props.canRun} onClick={props.onRun} data-slot="rename-run">
          {props.running ? <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" /> : null}
          <span>{runLabel}</span>
          <kbd className="ml-1 rounded border border-primary-foreground/25 px-1 font-sans text-[10px] font-medium text-primary-foreground/70">Ctrl+Enter</kbd>
        </Button>
      }
    >
      <InspectorSection title={t("rename.panel.presets")}>
        <div className="relative flex flex-col gap-1.5">
          <Button variant="outline" size="sm" disabled={locked} onClick={() => setPresetMenu((v) => !v)} data-slot="preset-menu">
            {t("rename.panel.applyPreset")}
          </Button>
          {presetMenu ? (
            <div role="menu" className="flex flex-col gap-0.5 rounded-md border border-border bg-popover p-1 shadow-md">
              <div className="px-1.5 pt-1 text-[10px] font-semibold uppercase text-muted-foreground">{t("rename.panel.builtIn")}</div>
              {BUILTIN_PRESETS.map((preset) => (
                <button key={preset.id} role="menuitem" type="button" data-preset={preset.name}
                  className="rounded px-1.5 py-1 text-left text-[11.5px] hover:bg-secondary"
                  onClick={() => { props.onApplyPreset(preset); setPresetMenu(false); }}>
                  {t(`rename.preset.${preset.id}` as MessageKey)}
                </button>
              ))}
              {props.presets.length > 0 ? <div className="px-1.5 pt-1 text-[10px] font-semibold uppercase text-muted-foreground">{t("rename.panel.saved")}</div> : null}
              {props.presets.map((preset) => (
                <div key={preset.id} className="flex items-center gap-1">
                  <button role="menuitem" type="button" className="min-w-0 flex-1 truncate rounded px-1.5 py-1 text-left text-[11.5px] hover:bg-secondary"
                    onClick={() => { props.onApplyPreset(preset); setPresetMenu(false); }}>
                    {preset.name}
                  </button>
                  <IconButton label={t("rename.panel.deletePreset")} onClick={() => props.onDeletePreset(preset.id)}><Trash2 className="size-3" /></IconButton>
                </div>
              ))}
            </div>
          ) : null}
          {naming === null ? (
            <Button variant="ghost" size="sm" disabled={locked || rules.length === 0} onClick={() => setNaming("")}>
              {t("rename.panel.savePreset")}
            </Button>
          ) : (
            <div className="flex gap-1">
              <input autoFocus className={inputClass} placeholder={t("rename.panel.presetName")} aria-label={t("rename.panel.presetName")} value={naming}
                onChange={(e) => setNaming(e.target.value)}
                onKeyDown={(e) => { if (e.key === "Enter") savePreset(); if (e.key === "Escape") setNaming(null); }} />
              <Button size="sm" disabled={!naming.trim()} onClick={savePreset}>{t("rename.panel.save")}</Button>
            </div>
          )}
        </div>
      </InspectorSection>

      <InspectorSection title={t("rename.panel.pipeline")} hint={rules.length > 0 ? t("rename.panel.ruleCount", { count: rules.length }) : undefined}>
        {rules.length === 0 ? (
          <div className="flex flex-col gap-1.5">
            <PanelHint>{t("rename.panel.pipelineEmpty")}</PanelHint>
            {RULE_TYPES.map((type) => ruleChoice(type, false))}
          </div>
        ) : (
          <div className="flex flex-col gap-1.5">
            {rules.map((rule, index) => (
              <RuleCard key={rule.id} rule={rule} index={index} count={rules.length} error={props.plan.ruleErrors.get(rule.id)} disabled={locked}
                onChange={(next) => props.onRules(rules.map((r) => (r.id === rule.id ? next : r)))}
                onMove={(by) => moveRule(index, by)}
                onRemove={() => props.onRules(rules.filter((r) => r.id !== rule.id))} />
            ))}
            <div ref={ruleMenuBox} className="relative">
              <Button variant="outline" size="sm" className="w-full" disabled={locked} aria-haspopup="menu" aria-expanded={ruleMenu}
                onClick={() => setRuleMenu((v) => !v)} data-slot="add-rule">
                <Plus className="size-3.5" aria-hidden="true" />
                {t("rename.panel.addRule")}
                <ChevronDown className="ml-auto size-3.5 opacity-60" aria-hidden="true" />
              </Button>
              {ruleMenu ? (
                <div role="menu" aria-label={t("rename.panel.addRule")} data-slot="add-rule-menu"
                  className="absolute inset-x-0 top-full z-20 mt-1 flex flex-col gap-px rounded-md border border-border bg-popover p-1 shadow-lg">
                  {RULE_TYPES.map((type) => ruleChoice(type, true))}
                </div>
              ) : null}
            </div>
          </div>
        )}
      </InspectorSection>

      <InspectorSection title={t("rename.panel.execution")}>
        <div className="flex flex-col gap-2">
          <Choice label={t("rename.panel.mode")} value={props.mode} onChange={props.onMode} disabled={locked}
            options={[{ value: "inplace", label: t("rename.mode.inplace") }, { value: "copy", label: t("rename.mode.copy") }]} />
          {props.mode === "copy" ? (
            <div className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate text-[11px] text-muted-foreground" title={props.outputDir ?? undefined}>
                {props.outputDir ?? t("compress.panel.noFolder")}
              </span>
              <Button variant="outline" size="sm" disabled={locked} onClick={props.onChooseOutput}>
                {props.outputDir ? t("rename.panel.change") : t("rename.panel.choose")}
              </Button>
            </div>
          ) : null}
          <Choice label={t("rename.panel.onConflict")} value={props.policy} onChange={props.onPolicy} disabled={locked}
            options={(["autoSuffix", "abort", "skip"] as const).map((value) => ({ value, label: t(`rename.policy.${value}`) }))} />
          <PanelHint>{t(`rename.policy.${props.policy}.hint`)}</PanelHint>
          <p className="text-[10.5px] leading-relaxed text-muted-foreground">
            {t("rename.panel.note")}
            {props.desktop ? null : <> {t("rename.toast.desktopOnly")}</>}
          </p>
        </div>
      </InspectorSection>
    </ParametersPanel>
  );
}
