// The rename rule records, their defaults and the built-in presets. Pure data: the engine in
// rename-plan.ts applies them.
import { randomId } from "@/lib/random-id";

export type ReplaceRule = {
  type: "replace";
  find: string;
  replace: string;
  useRegex: boolean;
  caseSensitive: boolean;
  replaceAll: boolean;
};
export type AddRule = { type: "add"; text: string; position: "prefix" | "suffix" | "index"; index: number; fromEnd: boolean };
export type RemoveRule = {
  type: "remove";
  mode: "whitespace" | "chars" | "range";
  text: string;
  caseSensitive: boolean;
  rangeFrom: "start" | "end";
  rangeStart: number;
  rangeCount: number;
  stripSymbols: boolean;
};
export type NumberingRule = {
  type: "numbering";
  position: "suffix" | "prefix" | "replace";
  start: number;
  step: number;
  padding: number;
  separator: string;
  resetPerFolder: boolean;
};
export type CaseMode = "lower" | "upper" | "title" | "snake" | "kebab" | "camel";
export type CaseRule = { type: "case"; mode: CaseMode };
export type DateFormat = "YYYYMMDD" | "YYYY-MM-DD" | "YYYY_MM_DD";
export type TemplateRule = {
  type: "template";
  pattern: string;
  dateFormat: DateFormat;
  indexStart: number;
  indexStep: number;
  indexPadding: number;
  resetPerFolder: boolean;
};
export type ExtensionRule = { type: "extension"; mode: "lower" | "upper" | "normalize-jpg" | "replace"; customExt: string };

export type RuleBody = ReplaceRule | AddRule | RemoveRule | NumberingRule | CaseRule | TemplateRule | ExtensionRule;
export type RuleType = RuleBody["type"];
export type RenameRule = RuleBody & { id: string; enabled: boolean; collapsed?: boolean };

/// A rule as a preset stores it: no id, no editor state.
export type PresetRule = RuleBody & { enabled: boolean };
export type RenamePreset = { id: string; name: string; rules: PresetRule[]; builtIn?: boolean };

export const RULE_TYPES: readonly RuleType[] = ["replace", "add", "numbering", "remove", "case", "template", "extension"];

export function defaultRuleBody(type: RuleType): RuleBody {
  switch (type) {
    case "replace":
      return { type, find: "", replace: "", useRegex: false, caseSensitive: false, replaceAll: true };
    case "add":
      return { type, text: "", position: "prefix", index: 0, fromEnd: false };
    case "remove":
      return { type, mode: "whitespace", text: "", caseSensitive: false, rangeFrom: "start", rangeStart: 0, rangeCount: 1, stripSymbols: false };
    case "numbering":
      return { type, position: "suffix", start: 1, step: 1, padding: 2, separator: "_", resetPerFolder: false };
    case "case":
      return { type, mode: "lower" };
    case "template":
      return { type, pattern: "{name}_{index}", dateFormat: "YYYYMMDD", indexStart: 1, indexStep: 1, indexPadding: 2, resetPerFolder: false };
    case "extension":
      return { type, mode: "lower", customExt: "" };
  }
}

export const newRuleId = randomId;

export function newRule(type: RuleType): RenameRule {
  return { ...defaultRuleBody(type), id: newRuleId(), enabled: true };
}

/// A preset's rules as a fresh pipeline: new ids, cards expanded.
export function rulesFromPreset(preset: RenamePreset): RenameRule[] {
  return preset.rules.map((rule) => {
    const copy = { ...rule, id: newRuleId(), enabled: rule.enabled } as RenameRule;
    delete copy.collapsed;
    return copy;
  });
}

/// The rules as a preset keeps them: without their ids and collapsed flags.
export function rulesForPreset(rules: readonly RenameRule[]): PresetRule[] {
  return rules.map((rule) => {
    const { id: _id, collapsed: _collapsed, ...body } = rule;
    return body as PresetRule;
  });
}

function preset(id: string, name: string, rules: RuleBody[]): RenamePreset {
  return { id, name, builtIn: true, rules: rules.map((r) => ({ ...r, enabled: true })) };
}

function template(pattern: string, indexPadding: number, resetPerFolder: boolean): TemplateRule {
  return { ...(defaultRuleBody("template") as TemplateRule), pattern, indexPadding, resetPerFolder };
}

export const BUILTIN_PRESETS: readonly RenamePreset[] = [
  preset("builtin-sku", "sku", [template("{folder}_{index}", 2, true), { type: "extension", mode: "lower", customExt: "" }]),
  preset("builtin-web", "web", [
    { ...(defaultRuleBody("remove") as RemoveRule), mode: "whitespace", stripSymbols: true },
    { type: "case", mode: "kebab" },
    { type: "extension", mode: "normalize-jpg", customExt: "" },
  ]),
  preset("builtin-dims", "dims", [template("{name}_{dims}", 2, false)]),
  preset("builtin-date", "date", [template("{taken}_{index}", 3, false), { type: "extension", mode: "normalize-jpg", customExt: "" }]),
  preset("builtin-sequence", "sequence", [
    { ...(defaultRuleBody("numbering") as NumberingRule), position: "replace", padding: 3 },
    { type: "extension", mode: "lower", customExt: "" },
  ]),
];
