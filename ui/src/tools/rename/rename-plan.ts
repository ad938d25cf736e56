// The rename rule engine: from the list, the rule pipeline, the mode, the output folder, the
// conflict policy and the folder listing, every item's new name, target, issues and status. Pure:
// the same inputs always give the same plan, so the preview can be recomputed on every change.
import type { RenameRule, TemplateRule, NumberingRule } from "./rename-rules";

export type RenameMode = "inplace" | "copy";
export type ConflictPolicy = "autoSuffix" | "abort" | "skip";

export type RenameScanEntry = {
  path: string;
  name: string;
  directory: string;
  parentFolder: string;
  sizeBytes: number;
  width: number;
  height: number;
  createdMs: number | null;
  modifiedMs: number | null;
  takenDate: string | null;
  cameraModel: string | null;
};

export type RenameItem = RenameScanEntry & {
  id: string;
  src: string;
  checked: boolean;
  manualName: string | null;
  lastStatus?: "done" | "error" | "skipped";
  lastError?: string;
};

export type IssueCode =
  | "empty"
  | "invalid-char"
  | "windows-char"
  | "trailing-dot-space"
  | "reserved-name"
  | "too-long"
  | "hidden"
  | "ext-changed"
  | "duplicate"
  | "exists-on-disk"
  | "auto-suffixed";

export type PreviewStatus = "unchecked" | "unchanged" | "error" | "conflict" | "auto-resolved" | "warning" | "ready";
export type DiffPiece = { text: string; kind: "same" | "added" };

export type RenamePreview = {
  itemId: string;
  originalName: string;
  newName: string;
  targetPath: string;
  changed: boolean;
  status: PreviewStatus;
  issues: IssueCode[];
  diffNew: DiffPiece[];
};

export type RenamePlan = {
  previewsById: Map<string, RenamePreview>;
  ruleErrors: Map<string, string>;
  total: number;
  checked: number;
  willRename: number;
  conflicts: number;
  errors: number;
  warnings: number;
  autoResolved: number;
};

export type PlanInput = {
  items: readonly RenameItem[];
  rules: readonly RenameRule[];
  mode: RenameMode;
  outputDir: string | null;
  conflictPolicy: ConflictPolicy;
  dirEntries: Readonly<Record<string, readonly string[]>>;
};

const MAX_AUTO_SUFFIX = 99_999;
/// The issues that stop an item from running: the back end refuses every one of these names.
const HARD_ISSUES: ReadonlySet<IssueCode> = new Set(["empty", "invalid-char", "windows-char", "trailing-dot-space", "reserved-name", "too-long"]);

// ---- helpers ---------------------------------------------------------------------------------

/// UTF-8 length without encoding: 1 byte below U+0080, 2 below U+0800, 3 for the rest of the
/// BMP, 4 for a surrogate pair (a lone surrogate becomes U+FFFD, 3 bytes).
function utf8Length(text: string): number {
  if (text.length * 3 <= 255) return text.length;  // cannot reach the limit; callers only compare
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

export function splitName(name: string): { stem: string; ext: string } {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return { stem: name, ext: "" };
  return { stem: name.slice(0, dot), ext: name.slice(dot + 1) };
}

function joinName(stem: string, ext: string): string {
  return ext ? `${stem}.${ext}` : stem;
}

function wholePart(value: number, fallback: number): number {
  return Number.isFinite(value) ? Math.trunc(value) : fallback;
}

export function format_rename_number(counter: number, start: number, step: number, padding: number): string {
  const first = wholePart(start, 1);
  const by = wholePart(step, 1) || 1;
  const pad = wholePart(padding, 1) || 1;
  const digits = Math.max(1, Math.min(8, pad));
  const value = first + counter * by;
  const text = String(Math.abs(value)).padStart(digits, "0");
  return value < 0 ? `-${text}` : text;
}

function joinDate(year: string, month: string, day: string, format: string): string {
  if (format === "YYYY-MM-DD") return `${year}-${month}-${day}`;
  if (format === "YYYY_MM_DD") return `${year}_${month}_${day}`;
  return `${year}${month}${day}`;
}

export function format_rename_date(ms: number | null | undefined, format: string): string {
  if (ms === null || ms === undefined || ms === 0) return "";
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return joinDate(String(date.getFullYear()), two(date.getMonth() + 1), two(date.getDate()), format);
}

export function format_taken_date(takenDate: string | null | undefined, modifiedMs: number | null | undefined, format: string): string {
  if (takenDate && takenDate.length >= 10) return joinDate(takenDate.slice(0, 4), takenDate.slice(5, 7), takenDate.slice(8, 10), format);
  return format_rename_date(modifiedMs, format);
}

const isSplitter = (c: string) => {
  const code = c.charCodeAt(0);
  if (code < 128) return c === "_" || c === "-" || c === " " || (code >= 9 && code <= 13);
  return /\s/.test(c);
};
const isLowerOrDigit = (c: string) => (c >= "a" && c <= "z") || (c >= "0" && c <= "9");
const isUpperAscii = (c: string) => c >= "A" && c <= "Z";

/// One pass over the stem: a word ends at a run of "_", "-" or white space, and before an ASCII
/// capital that follows a lower-case ASCII letter or a digit.
export function split_case_words(stem: string): string[] {
  const words: string[] = [];
  let word = "";
  let previous = "";
  for (let i = 0; i < stem.length; i++) {
    const c = stem[i];
    if (isSplitter(c)) {
      if (word) words.push(word);
      word = "";
    } else {
      if (word && isUpperAscii(c) && isLowerOrDigit(previous)) {
        words.push(word);
        word = "";
      }
      word += c;
    }
    previous = c;
  }
  if (word) words.push(word);
  return words;
}

export function sanitize_token_text(text: string): string {
  return text.replace(/[/:\0\\*?<>|"]/g, "").trim();
}

/// What join_path puts before a name in `folder`: the folder with its own separator ("" for none).
function folderPrefix(folder: string): string {
  if (!folder) return "";
  let dir = folder;
  if (/^[A-Za-z]:$/.test(dir)) dir = `${dir}\\`;
  const sep = dir.includes("\\") || /^[A-Za-z]:[\\/]/.test(dir) ? "\\" : "/";
  return dir.endsWith("/") || dir.endsWith("\\") ? dir : dir + sep;
}

const isSeparatorCode = (code: number) => code === 47 || code === 92;  // "/" or "\\"
const bareName = (name: string) =>
  name.length > 0 && (isSeparatorCode(name.charCodeAt(0)) || isSeparatorCode(name.charCodeAt(name.length - 1)))
    ? name.replace(/^[\\/]+|[\\/]+$/g, "")
    : name;

export function join_path(folder: string, name: string): string {
  return folderPrefix(folder) + bareName(name);
}

/// join_path and its lower-cased key, with each folder's prefix worked out once per plan. The key
/// of the whole path is the prefix's key then the name's: the prefix ends in a separator, which
/// neither is cased nor is ignored by case mapping, so no context (a final sigma) crosses it.
class PathJoiner {
  private prefixes = new Map<string, [string, string]>();
  private prefix(folder: string): [string, string] {
    let found = this.prefixes.get(folder);
    if (!found) {
      const p = folderPrefix(folder);
      found = [p, p.toLowerCase()];
      this.prefixes.set(folder, found);
    }
    return found;
  }
  join(folder: string, name: string): string {
    return this.prefix(folder)[0] + bareName(name);
  }
  /// The key as two parts, the folder's and the name's; joined they are the lower-cased path.
  keyParts(folder: string, name: string): [string, string] {
    return [this.prefix(folder)[1], bareName(name).toLowerCase()];
  }
}

/// Lower-cased paths kept as folder key -> name keys, so a lookup never builds the whole path:
/// with thousands of items, joining and hashing long texts was most of a plan's time.
class PathKeySet {
  private byFolder = new Map<string, Map<string, number>>();
  constructor(private paths: PathJoiner) {}
  private names(prefix: string): Map<string, number> {
    let names = this.byFolder.get(prefix);
    if (!names) {
      names = new Map();
      this.byFolder.set(prefix, names);
    }
    return names;
  }
  /// Adds one to the path's count.
  add(folder: string, name: string): void {
    const [prefix, key] = this.paths.keyParts(folder, name);
    const names = this.names(prefix);
    names.set(key, (names.get(key) ?? 0) + 1);
  }
  count(folder: string, name: string): number {
    const [prefix, key] = this.paths.keyParts(folder, name);
    return this.byFolder.get(prefix)?.get(key) ?? 0;
  }
  has(folder: string, name: string): boolean {
    return this.count(folder, name) > 0;
  }
}

/// An item's folder and name as PathKeySet takes them: its own, when they make up its path (as
/// the scan delivers them), else the path split at its last separator.
function folderAndName(paths: PathJoiner, item: RenameItem): [string, string] {
  if (paths.join(item.directory, item.name) === item.path) return [item.directory, item.name];
  const cut = Math.max(item.path.lastIndexOf("/"), item.path.lastIndexOf("\\"));
  return cut < 0 ? ["", item.path] : [item.path.slice(0, cut + 1), item.path.slice(cut + 1)];
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function codePoints(text: string): string[] {
  return Array.from(text);
}

/// The part before the first dot, in ASCII upper case, is a DOS device name (COM0 and LPT0 are not).
const RESERVED_NAME = /^(?:con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\.|$)/i;
function isReservedDeviceName(name: string): boolean {
  return name.length >= 3 && RESERVED_NAME.test(name);
}

// ---- rules -----------------------------------------------------------------------------------

/// Per rule: one count, or one per folder (items without a folder share one of their own).
type Counters = Map<string, Map<string | null, number>>;

function takeCounter(counters: Counters, rule: NumberingRule | TemplateRule, id: string, item: RenameItem): number {
  let perRule = counters.get(id);
  if (!perRule) {
    perRule = new Map();
    counters.set(id, perRule);
  }
  const key = rule.resetPerFolder ? (item.directory ?? null) : "";
  const value = perRule.get(key) ?? 0;
  perRule.set(key, value + 1);
  return value;
}

function titleCase(stem: string): string {
  let out = "";
  let boundary = true;
  for (const ch of stem) {
    if (/\s/.test(ch)) {
      out += ch;
      boundary = true;
      continue;
    }
    out += boundary ? ch.toUpperCase() : ch;
    boundary = ch === "_" || ch === "-";
  }
  return out;
}

function applyCase(stem: string, mode: string): string {
  switch (mode) {
    case "lower":
      return stem.toLowerCase();
    case "upper":
      return stem.toUpperCase();
    case "title":
      return titleCase(stem);
    case "snake":
    case "kebab": {
      const words = split_case_words(stem);
      if (words.length === 0) return stem.toLowerCase();
      return words.map((w) => w.toLowerCase()).join(mode === "snake" ? "_" : "-");
    }
    case "camel": {
      const words = split_case_words(stem);
      if (words.length === 0) return stem;
      return words
        .map((w, i) => {
          const lower = w.toLowerCase();
          if (i === 0) return lower;
          const [first = "", ...rest] = codePoints(lower);
          return first.toUpperCase() + rest.join("");
        })
        .join("");
    }
    default:
      return stem;
  }
}

const STRIP_SYMBOLS = /[~!#$%^&*()+=[\]{}|;',<>?@`"]/g;
const TEMPLATE_TOKENS = /\{(name|index|folder|dims|width|height|date|created|taken|camera)\}/g;

function applyRules(
  item: RenameItem,
  start: { stem: string; ext: string },
  rules: readonly RenameRule[],
  compiled: Map<string, RegExp>,
  counters: Counters,
): { stem: string; ext: string } {
  let { stem, ext } = start;
  for (const rule of rules) {
    if (!rule.enabled) continue;
    switch (rule.type) {
      case "replace": {
        const re = compiled.get(rule.id);
        if (re && rule.find) {
          re.lastIndex = 0;
          stem = stem.replace(re, rule.replace);
        }
        break;
      }
      case "add": {
        if (!rule.text) break;
        if (rule.position === "prefix") stem = rule.text + stem;
        else if (rule.position === "suffix") stem = stem + rule.text;
        else {
          const cps = codePoints(stem);
          const n = Math.min(Math.max(0, wholePart(rule.index, 0)), cps.length);
          const at = rule.fromEnd ? cps.length - n : n;
          stem = cps.slice(0, at).join("") + rule.text + cps.slice(at).join("");
        }
        break;
      }
      case "remove": {
        if (rule.mode === "whitespace") {
          stem = stem.trim().replace(/\s+/g, " ");
          if (rule.stripSymbols) stem = stem.replace(STRIP_SYMBOLS, "");
        } else if (rule.mode === "chars") {
          if (rule.text) stem = stem.replace(new RegExp(escapeRegExp(rule.text), rule.caseSensitive ? "g" : "gi"), () => "");
        } else {
          const n = Math.max(0, wholePart(rule.rangeCount, 0));
          const r = Math.max(0, wholePart(rule.rangeStart, 0));
          const cps = codePoints(stem);
          if (n > 0 && cps.length > 0) {
            if (rule.rangeFrom === "start") cps.splice(r, n);
            else {
              const end = cps.length - r;
              if (end > 0) {
                const from = Math.max(0, end - n);
                cps.splice(from, end - from);
              }
            }
            stem = cps.join("");
          }
        }
        break;
      }
      case "numbering": {
        const number = format_rename_number(takeCounter(counters, rule, rule.id, item), rule.start, rule.step, rule.padding);
        if (rule.position === "replace") stem = number;
        else if (rule.position === "prefix") stem = number + rule.separator + stem;
        else stem = stem + rule.separator + number;
        break;
      }
      case "case":
        stem = applyCase(stem, rule.mode);
        break;
      case "template": {
        const index = format_rename_number(takeCounter(counters, rule, rule.id, item), rule.indexStart, rule.indexStep, rule.indexPadding);
        const current = stem;
        const positive = (n: number) => (n > 0 ? String(n) : "");
        // One pass: a value that itself holds a token (a stem or camera model reading "{date}")
        // stays as written.
        stem = rule.pattern.replace(TEMPLATE_TOKENS, (_m, token: string) => {
          switch (token) {
            case "name":
              return current;
            case "index":
              return index;
            case "folder":
              return sanitize_token_text(item.parentFolder ?? "");
            case "dims":
              return item.width > 0 && item.height > 0 ? `${item.width}x${item.height}` : "";
            case "width":
              return positive(item.width);
            case "height":
              return positive(item.height);
            case "date":
              return format_rename_date(item.modifiedMs, rule.dateFormat);
            case "created":
              return format_rename_date(item.createdMs, rule.dateFormat);
            case "taken":
              return format_taken_date(item.takenDate, item.modifiedMs, rule.dateFormat);
            case "camera":
              return sanitize_token_text(item.cameraModel ?? "");
            default:
              return "";
          }
        });
        break;
      }
      case "extension": {
        if (rule.mode === "lower") ext = ext.toLowerCase();
        else if (rule.mode === "upper") ext = ext.toUpperCase();
        else if (rule.mode === "normalize-jpg") {
          ext = ext.toLowerCase();
          if (ext === "jpeg") ext = "jpg";
        } else {
          const custom = rule.customExt.trim().replace(/^\.+/, "");
          if (custom) ext = custom;
        }
        break;
      }
    }
  }
  return { stem, ext };
}

// ---- issues and the diff -----------------------------------------------------------------------

function extKey(ext: string): string {
  const lower = ext.toLowerCase();
  return lower === "jpeg" ? "jpg" : lower;
}

function nameIssues(oldName: string, newName: string, stem: string): IssueCode[] {
  const issues: IssueCode[] = [];
  const hasText = (s: string) => /\S/.test(s);
  if (!(hasText(newName) && hasText(stem) && newName !== "." && newName !== "..")) issues.push("empty");
  if (/[/:\0]/.test(newName)) issues.push("invalid-char");
  // eslint-disable-next-line no-control-regex
  if (/["*<>?\\|\x01-\x1f]/.test(newName)) issues.push("windows-char");
  if (newName.length > 0 && /[ .]$/.test(newName) && newName !== "." && newName !== "..") issues.push("trailing-dot-space");
  if (newName && isReservedDeviceName(newName)) issues.push("reserved-name");
  if (utf8Length(newName) > 255) issues.push("too-long");
  if (newName.startsWith(".") && !oldName.startsWith(".")) issues.push("hidden");
  const oldExt = splitName(oldName).ext;
  const newExt = splitName(newName).ext;
  if (oldExt && extKey(oldExt) !== extKey(newExt)) issues.push("ext-changed");
  return issues;
}

export function diffNames(oldName: string, newName: string): DiffPiece[] {
  if (oldName === newName) return [{ text: newName, kind: "same" }];
  let prefix = 0;
  const max = Math.min(oldName.length, newName.length);
  while (prefix < max && oldName[prefix] === newName[prefix]) prefix++;
  let suffix = 0;
  while (
    suffix < max - prefix &&
    oldName[oldName.length - 1 - suffix] === newName[newName.length - 1 - suffix]
  )
    suffix++;
  const pieces: DiffPiece[] = [];
  if (prefix > 0) pieces.push({ text: newName.slice(0, prefix), kind: "same" });
  const middle = newName.slice(prefix, newName.length - suffix);
  if (middle) pieces.push({ text: middle, kind: "added" });
  if (suffix > 0) pieces.push({ text: newName.slice(newName.length - suffix), kind: "same" });
  return pieces.length > 0 ? pieces : [{ text: newName, kind: "added" }];
}

// ---- the plan ----------------------------------------------------------------------------------

export function compileRules(rules: readonly RenameRule[]): { compiled: Map<string, RegExp>; ruleErrors: Map<string, string> } {
  const compiled = new Map<string, RegExp>();
  const ruleErrors = new Map<string, string>();
  for (const rule of rules) {
    if (!rule.enabled || rule.type !== "replace" || !rule.find) continue;
    const source = rule.useRegex ? rule.find : escapeRegExp(rule.find);
    const flags = (rule.replaceAll ? "g" : "") + (rule.caseSensitive ? "" : "i");
    try {
      compiled.set(rule.id, new RegExp(source, flags));
    } catch (error) {
      ruleErrors.set(rule.id, error instanceof Error ? error.message : String(error));
    }
  }
  return { compiled, ruleErrors };
}

type Proposal = {
  item: RenameItem;
  newName: string;
  stem: string;
  ext: string;
  folder: string;
  targetPath: string;
  changed: boolean;
  issues: IssueCode[];
};

export function plan_renames(input: PlanInput): RenamePlan {
  const { items, rules, mode, outputDir, conflictPolicy, dirEntries } = input;
  const { compiled, ruleErrors } = compileRules(rules);
  const counters: Counters = new Map();
  const copyToFolder = mode === "copy" && !!outputDir;
  const paths = new PathJoiner();
  // Moving sources by folder and exact name (not lower-cased: only the exact name frees up).
  const moving = new Map<string, Set<string>>();
  const addMoving = (item: RenameItem) => {
    const [folder, name] = folderAndName(paths, item);
    const prefix = folderPrefix(folder);
    let names = moving.get(prefix);
    if (!names) {
      names = new Set();
      moving.set(prefix, names);
    }
    names.add(name);
  };

  const proposals: Proposal[] = items.map((item) => {
    const folder = copyToFolder ? (outputDir as string) : item.directory;
    if (!item.checked) {
      return { item, newName: item.name, stem: "", ext: "", folder, targetPath: paths.join(folder, item.name), changed: false, issues: [] };
    }
    const parts = item.manualName !== null && item.manualName !== undefined
      ? splitName(item.manualName)
      : applyRules(item, splitName(item.name), rules, compiled, counters);
    const newName = joinName(parts.stem, parts.ext);
    const changed = copyToFolder || newName !== item.name;
    const proposal: Proposal = {
      item,
      newName,
      stem: parts.stem,
      ext: parts.ext,
      folder,
      targetPath: paths.join(folder, newName),
      changed,
      issues: nameIssues(item.name, newName, parts.stem),
    };
    if (mode === "inplace" && changed && item.path) addMoving(item);
    return proposal;
  });

  // A moving source frees only its exact name: a differently cased name beside it stays taken.
  const occupied = new PathKeySet(paths);
  for (const [folder, names] of Object.entries(dirEntries)) {
    const leaving = mode === "inplace" ? moving.get(folderPrefix(folder)) : undefined;
    for (const name of names) {
      if (leaving?.has(bareName(name))) continue;
      occupied.add(folder, name);
    }
  }
  for (const item of items) if (!item.checked && item.path) occupied.add(...folderAndName(paths, item));

  const wanted = new PathKeySet(paths);
  for (const p of proposals) if (p.item.checked && p.changed) wanted.add(p.folder, p.newName);

  const plan: RenamePlan = {
    previewsById: new Map(),
    ruleErrors,
    total: items.length,
    checked: 0,
    willRename: 0,
    conflicts: 0,
    errors: 0,
    warnings: 0,
    autoResolved: 0,
  };
  const claimed = new PathKeySet(paths);

  for (const p of proposals) {
    const { item } = p;
    if (!item.checked) {
      plan.previewsById.set(item.id, {
        itemId: item.id,
        originalName: item.name,
        newName: item.name,
        targetPath: item.path,
        changed: false,
        status: "unchecked",
        issues: [],
        diffNew: diffNames(item.name, item.name),
      });
      continue;
    }
    plan.checked++;
    const issues = p.issues;
    const hard = issues.some((i) => HARD_ISSUES.has(i));
    let newName = p.newName;
    let targetPath = p.targetPath;
    let status: PreviewStatus;
    if (!p.changed) {
      status = hard ? "error" : "unchanged";
      if (hard) plan.errors++;
    } else {
      const exists = occupied.has(p.folder, newName);
      const taken = conflictPolicy === "autoSuffix" ? claimed.has(p.folder, newName) : wanted.count(p.folder, newName) > 1;
      if (!hard && (exists || taken)) {
        let resolved = false;
        if (conflictPolicy === "autoSuffix") {
          const parts = splitName(newName);
          for (let i = 1; i <= MAX_AUTO_SUFFIX; i++) {
            const candidate = parts.ext ? `${parts.stem}_${i}.${parts.ext}` : `${parts.stem}_${i}`;
            if (occupied.has(p.folder, candidate) || claimed.has(p.folder, candidate)) continue;
            claimed.add(p.folder, candidate);
            newName = candidate;
            targetPath = paths.join(p.folder, candidate);
            issues.push("auto-suffixed");
            resolved = true;
            break;
          }
        }
        if (!resolved) {
          if (taken) issues.push("duplicate");
          if (exists) issues.push("exists-on-disk");
        }
      } else if (!hard) {
        claimed.add(p.folder, newName);
      }
      if (hard) {
        status = "error";
        plan.errors++;
      } else if (issues.includes("duplicate") || issues.includes("exists-on-disk")) {
        status = "conflict";
        plan.conflicts++;
      } else if (issues.includes("auto-suffixed")) {
        status = "auto-resolved";
        plan.autoResolved++;
      } else if (issues.includes("hidden") || issues.includes("ext-changed")) {
        status = "warning";
        plan.warnings++;
      } else {
        status = "ready";
      }
      if (status === "auto-resolved" || status === "warning" || status === "ready") plan.willRename++;
    }
    plan.previewsById.set(item.id, {
      itemId: item.id,
      originalName: item.name,
      newName,
      targetPath,
      changed: p.changed,
      status,
      issues,
      diffNew: diffNames(item.name, newName),
    });
  }
  return plan;
}
