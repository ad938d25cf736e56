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
  /// Set by the back end when the file cannot be renamed at all (its path is not valid UTF-8, so
  /// the text here names no file); such an item is never ticked, planned or sent.
  notRenamableReason?: string | null;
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

export type PreviewStatus = "unchecked" | "not-renamable" | "unchanged" | "error" | "conflict" | "auto-resolved" | "warning" | "ready";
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

/// Whether the plan gives the item a new name: ticked, and renamable at all.
export function isTicked(item: RenameItem): boolean {
  return item.checked && !item.notRenamableReason;
}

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

type NameParts = { stem: string; ext: string };

/// splitName into a record the caller reuses: the plan splits two names per item.
function splitNameInto(name: string, into: NameParts): NameParts {
  const dot = name.lastIndexOf(".");
  into.stem = dot <= 0 ? name : name.slice(0, dot);
  into.ext = dot <= 0 ? "" : name.slice(dot + 1);
  return into;
}

export function splitName(name: string): NameParts {
  return splitNameInto(name, { stem: "", ext: "" });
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

const SPACE = /\s/;
/// A word break: "_", "-", ASCII white space, or any other white space (tested one UTF-16 unit
/// at a time, as the word splitter walks the stem).
function isSplitterCode(code: number, stem: string, i: number): boolean {
  if (code < 128) return code === 95 || code === 45 || code === 32 || (code >= 9 && code <= 13);
  return SPACE.test(stem[i]);
}
const isLowerOrDigitCode = (code: number) => (code >= 97 && code <= 122) || (code >= 48 && code <= 57);
const isUpperAsciiCode = (code: number) => code >= 65 && code <= 90;

/// Where the stem's words start and end, as pairs in `bounds`; returns the number of words, or -1
/// when `asciiOnly` is asked and the stem holds anything else. One pass over the stem: a word ends
/// at a run of "_", "-" or white space, and before an ASCII capital that follows a lower-case
/// ASCII letter or a digit.
function caseWordBounds(stem: string, bounds: number[], asciiOnly = false): number {
  let count = 0;
  let start = -1;  // where the current word began, -1 between words
  let previous = -1;
  for (let i = 0; i < stem.length; i++) {
    const code = stem.charCodeAt(i);
    if (asciiOnly && code >= 128) return -1;
    if (isSplitterCode(code, stem, i)) {
      if (start >= 0) {
        bounds[2 * count] = start;
        bounds[2 * count++ + 1] = i;
      }
      start = -1;
    } else if (start < 0) {
      start = i;
    } else if (isUpperAsciiCode(code) && isLowerOrDigitCode(previous)) {
      bounds[2 * count] = start;
      bounds[2 * count++ + 1] = i;
      start = i;
    }
    previous = code;
  }
  if (start >= 0) {
    bounds[2 * count] = start;
    bounds[2 * count++ + 1] = stem.length;
  }
  return count;
}

// Reused by every split: the plan splits thousands of stems per keystroke.
const wordBounds: number[] = [];

export function split_case_words(stem: string): string[] {
  const count = caseWordBounds(stem, wordBounds);
  const words: string[] = new Array(count);
  for (let w = 0; w < count; w++) words[w] = stem.slice(wordBounds[2 * w], wordBounds[2 * w + 1]);
  return words;
}

// Reused by every ASCII case join. Longer stems take the slicing path, which keeps the spread call
// small.
const caseCodes: number[] = [];
const MAX_ASCII_JOIN = 1024;

/// joinLowerWords for an ASCII stem of at most MAX_ASCII_JOIN units, in one pass: the lower-cased
/// words and separators are written as codes and the text is built once, where slicing made a
/// few short texts per word on every keystroke. Null for other stems.
function joinLowerAscii(stem: string, separatorCode: number): string | null {
  if (stem.length > MAX_ASCII_JOIN) return null;
  let n = 0;
  let words = 0;
  let inWord = false;
  let previous = -1;
  for (let i = 0; i < stem.length; i++) {
    const code = stem.charCodeAt(i);
    if (code >= 128) return null;
    if (isSplitterCode(code, stem, i)) {
      inWord = false;
    } else {
      const upper = isUpperAsciiCode(code);
      if (!inWord) {
        if (words++ > 0) caseCodes[n++] = separatorCode;
        inWord = true;
      } else if (upper && isLowerOrDigitCode(previous)) {
        caseCodes[n++] = separatorCode;
        words++;
      }
      caseCodes[n++] = upper ? code + 32 : code;
    }
    previous = code;
  }
  if (words === 0) return stem;  // only breaks, which have no case
  caseCodes.length = n;
  return String.fromCharCode.apply(null, caseCodes);
}

/// The words lower-cased and joined by `separator`. An ASCII stem lower-cases one character at a
/// time, so its words can be cut from the lower-cased whole; other text is lower-cased word by
/// word, since case mapping can depend on the neighbours (a final sigma).
function joinLowerWords(stem: string, separator: string): string {
  if (separator.length === 1) {
    const joined = joinLowerAscii(stem, separator.charCodeAt(0));
    if (joined !== null) return joined;
  }
  const count = caseWordBounds(stem, wordBounds, true);
  if (count < 0) {
    const words = split_case_words(stem);
    if (words.length === 0) return stem.toLowerCase();
    return words.map((w) => w.toLowerCase()).join(separator);
  }
  const lower = stem.toLowerCase();
  if (count === 0) return lower;
  let out = lower.slice(wordBounds[0], wordBounds[1]);
  for (let w = 1; w < count; w++) out += separator + lower.slice(wordBounds[2 * w], wordBounds[2 * w + 1]);
  return out;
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
  /// The folder's prefix and its lower-cased key.
  prefix(folder: string): [string, string] {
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
}

const nameKey = (name: string) => bareName(name).toLowerCase();

/// Lower-cased paths kept as folder key -> name keys, so a lookup never builds the whole path:
/// with thousands of items, joining and hashing long texts was most of a plan's time. Callers
/// pass the keys, worked out once per name.
class PathKeySet {
  private byFolder = new Map<string, Map<string, number>>();
  /// Adds one to the path's count.
  add(prefixKey: string, key: string): void {
    let names = this.byFolder.get(prefixKey);
    if (!names) {
      names = new Map();
      this.byFolder.set(prefixKey, names);
    }
    names.set(key, (names.get(key) ?? 0) + 1);
  }
  count(prefixKey: string, key: string): number {
    return this.byFolder.get(prefixKey)?.get(key) ?? 0;
  }
}

/// Name keys by folder key, each marked as on disk (ON_DISK), claimed by a planned target
/// (CLAIMED) or both: one lookup answers both questions for a target.
const ON_DISK = 1;
const CLAIMED = 2;
class NameMarks {
  private byFolder = new Map<string, Map<string, number>>();
  folder(prefixKey: string): Map<string, number> {
    let names = this.byFolder.get(prefixKey);
    if (!names) {
      names = new Map();
      this.byFolder.set(prefixKey, names);
    }
    return names;
  }
  mark(prefixKey: string, key: string, mark: number): void {
    const names = this.folder(prefixKey);
    names.set(key, (names.get(key) ?? 0) | mark);
  }
}

/// An item's folder and name as the name sets take them: its own, when they make up its path (as
/// the scan delivers them), else the path split at its last separator.
function folderAndName(paths: PathJoiner, item: RenameItem): [string, string] {
  const prefix = paths.prefix(item.directory)[0];
  const name = bareName(item.name);
  const { path } = item;
  // path === prefix + name, without building the joined text.
  if (path.length === prefix.length + name.length && path.startsWith(prefix) && path.endsWith(name)) return [item.directory, item.name];
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? ["", path] : [path.slice(0, cut + 1), path.slice(cut + 1)];
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function codePoints(text: string): string[] {
  return Array.from(text);
}

/// The part before the first dot, in ASCII upper case, is a DOS device name (COM0 and LPT0 are not).
const RESERVED_NAME = /^(?:con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\.|$)/i;
// First letters of the device names in either case: c, p, a, n, l.
const DEVICE_FIRST = new Set([99, 112, 97, 110, 108, 67, 80, 65, 78, 76]);
function isReservedDeviceName(name: string): boolean {
  return name.length >= 3 && DEVICE_FIRST.has(name.charCodeAt(0)) && RESERVED_NAME.test(name);
}

// ---- rules -----------------------------------------------------------------------------------

/// Per rule: one count, or one per folder (items without a folder share one of their own).
/// The count under the key "" (every item of a rule that does not reset, and the items of a rule
/// that does whose folder is "") is kept apart, so most items touch no map.
type CounterState = { shared: number; byFolder: Map<string | null, number> };
type Counters = Map<string, CounterState>;

/// The counts of the rule id: rules that share an id share their counts.
function counterFor(counters: Counters, id: string): CounterState {
  let perRule = counters.get(id);
  if (!perRule) {
    perRule = { shared: 0, byFolder: new Map() };
    counters.set(id, perRule);
  }
  return perRule;
}

function takeCounter(perRule: CounterState, rule: NumberingRule | TemplateRule, item: RenameItem): number {
  const key = rule.resetPerFolder ? (item.directory ?? null) : "";
  if (key === "") return perRule.shared++;
  const value = perRule.byFolder.get(key) ?? 0;
  perRule.byFolder.set(key, value + 1);
  return value;
}

function titleCase(stem: string): string {
  let out = "";
  let boundary = true;
  for (const ch of stem) {
    if (SPACE.test(ch)) {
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
    case "kebab":
      return joinLowerWords(stem, mode === "snake" ? "_" : "-");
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
const SPACE_RUNS = /\s+/g;
const LEADING_DOTS = /^\.+/;
const TEMPLATE_TOKENS = /\{(name|index|folder|dims|width|height|date|created|taken|camera)\}/g;

// A template pattern cut once per plan into literal texts and tokens. The tokens are unique
// objects, so no literal text can be taken for one.
type TemplateToken = { readonly token: string };
const TOKEN_NAME: TemplateToken = { token: "name" };
const TOKEN_INDEX: TemplateToken = { token: "index" };
const TOKEN_FOLDER: TemplateToken = { token: "folder" };
const TOKEN_DIMS: TemplateToken = { token: "dims" };
const TOKEN_WIDTH: TemplateToken = { token: "width" };
const TOKEN_HEIGHT: TemplateToken = { token: "height" };
const TOKEN_DATE: TemplateToken = { token: "date" };
const TOKEN_CREATED: TemplateToken = { token: "created" };
const TOKEN_TAKEN: TemplateToken = { token: "taken" };
const TOKEN_CAMERA: TemplateToken = { token: "camera" };
const TOKENS_BY_NAME = new Map(
  [TOKEN_NAME, TOKEN_INDEX, TOKEN_FOLDER, TOKEN_DIMS, TOKEN_WIDTH, TOKEN_HEIGHT, TOKEN_DATE, TOKEN_CREATED, TOKEN_TAKEN, TOKEN_CAMERA].map((t) => [t.token, t]),
);
type TemplatePiece = string | TemplateToken;

function cutTemplate(pattern: string): TemplatePiece[] {
  const pieces: TemplatePiece[] = [];
  let at = 0;
  for (const match of pattern.matchAll(TEMPLATE_TOKENS)) {
    if (match.index > at) pieces.push(pattern.slice(at, match.index));
    pieces.push(TOKENS_BY_NAME.get(match[1])!);
    at = match.index + match[0].length;
  }
  if (at < pattern.length) pieces.push(pattern.slice(at));
  return pieces;
}

const positive = (n: number) => (n > 0 ? String(n) : "");

/// What one plan works out once and reuses for every item: cleaned token texts and formatted
/// taken dates (most items share their folder, camera and day).
class PlanCache {
  private clean = new Map<string, string>();
  private takenDates = new Map<string, Map<string, string>>();
  /// Taken dates as format_taken_date writes them in `format`, by the EXIF text.
  takenDatesIn(format: string): Map<string, string> {
    let byDate = this.takenDates.get(format);
    if (!byDate) {
      byDate = new Map();
      this.takenDates.set(format, byDate);
    }
    return byDate;
  }
  sanitized(text: string): string {
    let clean = this.clean.get(text);
    if (clean === undefined) {
      clean = sanitize_token_text(text);
      this.clean.set(text, clean);
    }
    return clean;
  }
}

/// format_taken_date through `byDate` (takenDatesIn of the format): an EXIF date alone decides.
function takenText(byDate: Map<string, string>, item: RenameItem, format: string): string {
  const { takenDate } = item;
  if (!takenDate || takenDate.length < 10) return format_taken_date(takenDate, item.modifiedMs, format);
  let text = byDate.get(takenDate);
  if (text === undefined) {
    text = format_taken_date(takenDate, item.modifiedMs, format);
    byDate.set(takenDate, text);
  }
  return text;
}

/// What a rule needs for every item, looked up once per plan; one shape for every rule type.
type PreparedRule = {
  /// A replace rule's compiled find, or the pattern a "chars" removal takes out.
  pattern: RegExp | undefined;
  /// A numbering or template rule's counts.
  counter: CounterState | null;
  /// A template rule's pattern, cut.
  pieces: TemplatePiece[] | null;
  /// A template rule's taken dates, in its format.
  takenDates: Map<string, string> | null;
};

function prepareRules(rules: readonly RenameRule[], compiled: Map<string, RegExp>, counters: Counters, cache: PlanCache): PreparedRule[] {
  return rules.map((rule): PreparedRule => {
    const prepared: PreparedRule = { pattern: undefined, counter: null, pieces: null, takenDates: null };
    if (!rule.enabled) return prepared;
    if (rule.type === "replace") prepared.pattern = compiled.get(rule.id);
    else if (rule.type === "remove" && rule.mode === "chars" && rule.text) {
      // Global, so replace takes out every one; replace always starts such a pattern from the start.
      prepared.pattern = new RegExp(escapeRegExp(rule.text), rule.caseSensitive ? "g" : "gi");
    } else if (rule.type === "numbering") prepared.counter = counterFor(counters, rule.id);
    else if (rule.type === "template") {
      prepared.counter = counterFor(counters, rule.id);
      prepared.pieces = cutTemplate(rule.pattern);
      prepared.takenDates = cache.takenDatesIn(rule.dateFormat);
    }
    return prepared;
  });
}

/// The new stem and extension go into `into`, which may be `start`. `prepared` lines up with
/// `rules`.
function applyRules(
  item: RenameItem,
  start: NameParts,
  rules: readonly RenameRule[],
  prepared: readonly PreparedRule[],
  cache: PlanCache,
  into: NameParts,
): NameParts {
  let { stem, ext } = start;
  for (let r = 0; r < rules.length; r++) {
    const rule = rules[r];
    if (!rule.enabled) continue;
    switch (rule.type) {
      case "replace": {
        const re = prepared[r].pattern;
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
          stem = stem.trim().replace(SPACE_RUNS, " ");
          if (rule.stripSymbols) stem = stem.replace(STRIP_SYMBOLS, "");
        } else if (rule.mode === "chars") {
          const removal = prepared[r].pattern;
          if (removal) stem = stem.replace(removal, "");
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
        const number = format_rename_number(takeCounter(prepared[r].counter!, rule, item), rule.start, rule.step, rule.padding);
        if (rule.position === "replace") stem = number;
        else if (rule.position === "prefix") stem = number + rule.separator + stem;
        else stem = stem + rule.separator + number;
        break;
      }
      case "case":
        stem = applyCase(stem, rule.mode);
        break;
      case "template": {
        const { counter, pieces, takenDates } = prepared[r];
        const index = format_rename_number(takeCounter(counter!, rule, item), rule.indexStart, rule.indexStep, rule.indexPadding);
        // One pass over the pattern's pieces: a value that itself holds a token (a stem or camera
        // model reading "{date}") stays as written.
        let out = "";
        for (let p = 0; p < pieces!.length; p++) {
          const piece = pieces![p];
          switch (piece) {
            case TOKEN_NAME: out += stem; break;
            case TOKEN_INDEX: out += index; break;
            case TOKEN_FOLDER: out += cache.sanitized(item.parentFolder ?? ""); break;
            case TOKEN_DIMS: out += item.width > 0 && item.height > 0 ? `${item.width}x${item.height}` : ""; break;
            case TOKEN_WIDTH: out += positive(item.width); break;
            case TOKEN_HEIGHT: out += positive(item.height); break;
            case TOKEN_DATE: out += format_rename_date(item.modifiedMs, rule.dateFormat); break;
            case TOKEN_CREATED: out += format_rename_date(item.createdMs, rule.dateFormat); break;
            case TOKEN_TAKEN: out += takenText(takenDates!, item, rule.dateFormat); break;
            case TOKEN_CAMERA: out += cache.sanitized(item.cameraModel ?? ""); break;
            default: out += piece;
          }
        }
        stem = out;
        break;
      }
      case "extension": {
        if (rule.mode === "lower") ext = ext.toLowerCase();
        else if (rule.mode === "upper") ext = ext.toUpperCase();
        else if (rule.mode === "normalize-jpg") {
          ext = ext.toLowerCase();
          if (ext === "jpeg") ext = "jpg";
        } else {
          const custom = rule.customExt.trim().replace(LEADING_DOTS, "");
          if (custom) ext = custom;
        }
        break;
      }
    }
  }
  into.stem = stem;
  into.ext = ext;
  return into;
}

// ---- issues and the diff -----------------------------------------------------------------------

function extKey(ext: string): string {
  const lower = ext.toLowerCase();
  return lower === "jpeg" ? "jpg" : lower;
}

const NOT_SPACE = /\S/;
/// Whether the text holds anything but white space; a printable ASCII first character settles it.
function hasText(text: string): boolean {
  const first = text.charCodeAt(0);
  return (first > 32 && first < 127) || NOT_SPACE.test(text);
}
// eslint-disable-next-line no-control-regex
const ANY_REFUSED_CHAR = /[\0-\x1f/:"*<>?\\|]/;
const INVALID_CHAR = /[/:\0]/;
// eslint-disable-next-line no-control-regex
const WINDOWS_CHAR = /["*<>?\\|\x01-\x1f]/;

/// `oldExt` is the old name's extension (worked out once per item).
function nameIssues(oldName: string, oldExt: string, newName: string, stem: string, newExt: string): IssueCode[] {
  const issues: IssueCode[] = [];
  const dots = newName === "." || newName === "..";
  if (dots || !hasText(newName) || !hasText(stem)) issues.push("empty");
  // Most names hold none of the refused characters: one test rules out both kinds.
  if (ANY_REFUSED_CHAR.test(newName)) {
    if (INVALID_CHAR.test(newName)) issues.push("invalid-char");
    if (WINDOWS_CHAR.test(newName)) issues.push("windows-char");
  }
  if (newName.length > 0 && !dots) {
    const last = newName.charCodeAt(newName.length - 1);
    if (last === 32 || last === 46) issues.push("trailing-dot-space");
  }
  if (newName && isReservedDeviceName(newName)) issues.push("reserved-name");
  if (utf8Length(newName) > 255) issues.push("too-long");
  if (newName.charCodeAt(0) === 46 && oldName.charCodeAt(0) !== 46) issues.push("hidden");
  if (oldExt && oldExt !== newExt && extKey(oldExt) !== extKey(newExt)) issues.push("ext-changed");
  return issues;
}

const isDigit = (text: string, at: number) => {
  const code = text.charCodeAt(at);
  return code >= 48 && code <= 57;
};
/// Whether `at` falls between two digits of `text`: inside a number.
const insideNumber = (text: string, at: number) => at > 0 && at < text.length && isDigit(text, at - 1) && isDigit(text, at);

/**
 * The new name in pieces: the longest common prefix and suffix of the two names are "same", the
 * rest "added". A piece boundary never falls inside a number of either name: a number rewritten
 * from "0001" to "002" is highlighted whole, not as the digits that happen to differ.
 */
export function diffNames(oldName: string, newName: string): DiffPiece[] {
  if (oldName === newName) return [{ text: newName, kind: "same" }];
  let prefix = 0;
  const max = Math.min(oldName.length, newName.length);
  while (prefix < max && oldName.charCodeAt(prefix) === newName.charCodeAt(prefix)) prefix++;
  if (insideNumber(oldName, prefix) || insideNumber(newName, prefix)) while (prefix > 0 && isDigit(newName, prefix - 1)) prefix--;
  let suffix = 0;
  while (
    suffix < max - prefix &&
    oldName.charCodeAt(oldName.length - 1 - suffix) === newName.charCodeAt(newName.length - 1 - suffix)
  )
    suffix++;
  if (insideNumber(oldName, oldName.length - suffix) || insideNumber(newName, newName.length - suffix)) {
    while (suffix > 0 && isDigit(newName, newName.length - suffix)) suffix--;
  }
  // Built as literals of their final length: one diff per item per plan.
  const middle = newName.slice(prefix, newName.length - suffix);
  const head: DiffPiece | null = prefix > 0 ? { text: newName.slice(0, prefix), kind: "same" } : null;
  const added: DiffPiece | null = middle ? { text: middle, kind: "added" } : null;
  const tail: DiffPiece | null = suffix > 0 ? { text: newName.slice(newName.length - suffix), kind: "same" } : null;
  if (head && added && tail) return [head, added, tail];
  if (head && added) return [head, added];
  if (added && tail) return [added, tail];
  if (head && tail) return [head, tail];
  const only = head ?? added ?? tail;
  return only ? [only] : [{ text: newName, kind: "added" }];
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

const isHard = (issues: readonly IssueCode[]) => {
  for (let i = 0; i < issues.length; i++) if (HARD_ISSUES.has(issues[i])) return true;
  return false;
};

/// Records the folder (as its prefix) and the exact name that an item's path frees when it moves,
/// split as folderAndName splits them.
function addMovingSource(paths: PathJoiner, item: RenameItem, moving: Map<string, Set<string>>): void {
  const prefix = paths.prefix(item.directory)[0];
  const bare = bareName(item.name);
  const { path } = item;
  let from: string;
  let name: string;
  if (path.length === prefix.length + bare.length && path.startsWith(prefix) && path.endsWith(bare)) {
    from = prefix;
    name = item.name;
  } else {
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    from = cut < 0 ? paths.prefix("")[0] : paths.prefix(path.slice(0, cut + 1))[0];
    name = cut < 0 ? path : path.slice(cut + 1);
  }
  let names = moving.get(from);
  if (!names) {
    names = new Set();
    moving.set(from, names);
  }
  names.add(name);
}

export function plan_renames(input: PlanInput): RenamePlan {
  const { items, rules, mode, outputDir, conflictPolicy, dirEntries } = input;
  const { compiled, ruleErrors } = compileRules(rules);
  const counters: Counters = new Map();
  const cache = new PlanCache();
  const prepared = prepareRules(rules, compiled, counters, cache);
  const copyToFolder = mode === "copy" && !!outputDir;
  const paths = new PathJoiner();
  const count = items.length;
  // The first pass's proposal per item, kept in columns rather than one object per item: the plan
  // runs on every keystroke, and thousands of short-lived records cost more in collection than
  // in building.
  const newNames: string[] = new Array(count);
  const prefixKeys: string[] = new Array(count);
  const keys: string[] = new Array(count);
  const targets: string[] = new Array(count);
  const issueLists: IssueCode[][] = new Array(count);
  const changedFlags = new Uint8Array(count);
  const hardFlags = new Uint8Array(count);
  // Moving sources by folder prefix and exact name (not lower-cased: only the exact name frees up).
  const moving = new Map<string, Set<string>>();
  // Each item's old and new name parts, overwritten item by item.
  const oldParts: NameParts = { stem: "", ext: "" };
  const newParts: NameParts = { stem: "", ext: "" };

  for (let n = 0; n < count; n++) {
    const item = items[n];
    const folderPrefixes = paths.prefix(copyToFolder ? (outputDir as string) : item.directory);
    const prefix = folderPrefixes[0];
    prefixKeys[n] = folderPrefixes[1];
    if (!isTicked(item)) continue;
    const old = splitNameInto(item.name, oldParts);
    const parts = item.manualName !== null && item.manualName !== undefined
      ? splitNameInto(item.manualName, newParts)
      : applyRules(item, old, rules, prepared, cache, newParts);
    const newName = joinName(parts.stem, parts.ext);
    const changed = copyToFolder || newName !== item.name;
    // The new name's own extension: the rules' one, unless the join moved the last dot (an
    // empty stem or extension, or a dot inside the extension).
    const newExt = parts.ext && parts.stem && !parts.ext.includes(".") ? parts.ext : splitName(newName).ext;
    const issues = nameIssues(item.name, old.ext, newName, parts.stem, newExt);
    const bare = bareName(newName);
    newNames[n] = newName;
    keys[n] = bare.toLowerCase();
    targets[n] = prefix + bare;
    issueLists[n] = issues;
    changedFlags[n] = changed ? 1 : 0;
    hardFlags[n] = isHard(issues) ? 1 : 0;
    if (mode === "inplace" && changed && item.path) addMovingSource(paths, item, moving);
  }

  // A moving source frees only its exact name: a differently cased name beside it stays taken.
  const marks = new NameMarks();
  for (const [folder, names] of Object.entries(dirEntries)) {
    const [prefix, prefixKey] = paths.prefix(folder);
    const leaving = mode === "inplace" ? moving.get(prefix) : undefined;
    const marked = marks.folder(prefixKey);
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      if (leaving?.has(bareName(name))) continue;
      const key = nameKey(name);
      marked.set(key, (marked.get(key) ?? 0) | ON_DISK);
    }
  }
  for (let n = 0; n < count; n++) {
    const item = items[n];
    if (isTicked(item) || !item.path) continue;
    const [folder, name] = folderAndName(paths, item);
    marks.mark(paths.prefix(folder)[1], nameKey(name), ON_DISK);
  }

  const wanted = new PathKeySet();
  if (conflictPolicy !== "autoSuffix") for (let n = 0; n < count; n++) if (isTicked(items[n]) && changedFlags[n]) wanted.add(prefixKeys[n], keys[n]);

  const plan: RenamePlan = {
    previewsById: new Map(),
    ruleErrors,
    total: count,
    checked: 0,
    willRename: 0,
    conflicts: 0,
    errors: 0,
    warnings: 0,
    autoResolved: 0,
  };

  for (let n = 0; n < count; n++) {
    const item = items[n];
    if (!isTicked(item)) {
      plan.previewsById.set(item.id, {
        itemId: item.id,
        originalName: item.name,
        newName: item.name,
        targetPath: item.path,
        changed: false,
        status: item.notRenamableReason ? "not-renamable" : "unchecked",
        issues: [],
        diffNew: diffNames(item.name, item.name),
      });
      continue;
    }
    plan.checked++;
    const issues = issueLists[n];
    const hard = hardFlags[n] === 1;
    const changed = changedFlags[n] === 1;
    const prefixKey = prefixKeys[n];
    const key = keys[n];
    let newName = newNames[n];
    let targetPath = targets[n];
    let status: PreviewStatus;
    if (!changed) {
      status = hard ? "error" : "unchanged";
      if (hard) plan.errors++;
    } else {
      const names = marks.folder(prefixKey);
      const mark = names.get(key) ?? 0;
      const exists = (mark & ON_DISK) !== 0;
      const taken = conflictPolicy === "autoSuffix" ? (mark & CLAIMED) !== 0 : wanted.count(prefixKey, key) > 1;
      if (!hard && (exists || taken)) {
        let resolved = false;
        if (conflictPolicy === "autoSuffix") {
          const parts = splitName(newName);
          const folder = copyToFolder ? (outputDir as string) : item.directory;
          for (let i = 1; i <= MAX_AUTO_SUFFIX; i++) {
            const candidate = parts.ext ? `${parts.stem}_${i}.${parts.ext}` : `${parts.stem}_${i}`;
            const candidateKey = nameKey(candidate);
            if ((names.get(candidateKey) ?? 0) !== 0) continue;  // on disk or claimed
            names.set(candidateKey, CLAIMED);
            newName = candidate;
            targetPath = paths.join(folder, candidate);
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
        names.set(key, mark | CLAIMED);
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
      changed,
      status,
      issues,
      diffNew: diffNames(item.name, newName),
    });
  }
  return plan;
}
