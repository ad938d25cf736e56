// How the update screens read what the plug-in hands over: the release notes (plain text, or one
// text per language in a JSON object), the release date and a failure's text.
import { htmlLangOf, type Locale } from "@/i18n/locales";

export interface NoteLine {
  kind: "bullet" | "paragraph";
  text: string;
}

const nonEmpty = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

/** The notes for `locale`: its own entry, else English, else the first text the object holds. */
function localizedNotes(raw: string, locale: Locale): string | null {
  const text = raw.trim();
  if (!(text.startsWith("{") && text.endsWith("}"))) return text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return text;
  const byLanguage = parsed as Record<string, unknown>;
  const own = byLanguage[locale];
  if (nonEmpty(own)) return own.trim();
  const english = byLanguage.en;
  if (nonEmpty(english)) return english.trim();
  const first = Object.values(byLanguage).find(nonEmpty);
  return first === undefined ? null : first.trim();
}

const BULLET = /^[-*•]\s+(.*)$/u;

export function releaseNoteLines(rawBody: string | null, locale: Locale): NoteLine[] {
  if (rawBody === null) return [];
  const notes = localizedNotes(rawBody, locale);
  if (notes === null) return [];
  const lines: NoteLine[] = [];
  for (const line of notes.split(/\r?\n/)) {
    const text = line.trim();
    if (text === "") continue;
    const bullet = BULLET.exec(text);
    lines.push(bullet ? { kind: "bullet", text: bullet[1]! } : { kind: "paragraph", text });
  }
  return lines;
}

/** The release date in the language's medium style; nothing for a missing or invalid date. */
export function formatReleaseDate(date: string | null, locale: Locale): string | null {
  if (date === null || date.trim() === "") return null;
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return null;
  try {
    return new Intl.DateTimeFormat(htmlLangOf(locale), { dateStyle: "medium" }).format(parsed);
  } catch {
    return parsed.toISOString().slice(0, 10);
  }
}

/** A failure as the dialog shows it. */
export function failureText(error: unknown): string {
  if (error instanceof Error && error.message.trim() !== "") return error.message.trim();
  if (typeof error === "string" && error.trim() !== "") return error.trim();
  const text = error === undefined || error === null ? "" : String(error).trim();
  return text === "" ? "Unknown error" : text;
}
