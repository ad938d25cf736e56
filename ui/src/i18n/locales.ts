// The fifteen interface languages, how a browser language tag maps onto them, and which one the
// interface starts in.
import { readStored } from "@/lib/storage";

export const LOCALE_OPTIONS = [
  { value: "en", label: "English", htmlLang: "en" },
  { value: "zh", label: "简体中文", htmlLang: "zh-CN" },
  { value: "es", label: "Español", htmlLang: "es" },
  { value: "fr", label: "Français", htmlLang: "fr" },
  { value: "pt", label: "Português", htmlLang: "pt-BR" },
  { value: "ru", label: "Русский", htmlLang: "ru" },
  { value: "it", label: "Italiano", htmlLang: "it" },
  { value: "de", label: "Deutsch", htmlLang: "de" },
  { value: "ja", label: "日本語", htmlLang: "ja" },
  { value: "ko", label: "한국어", htmlLang: "ko" },
  { value: "th", label: "ไทย", htmlLang: "th" },
  { value: "vi", label: "Tiếng Việt", htmlLang: "vi" },
  { value: "id", label: "Bahasa Indonesia", htmlLang: "id" },
  { value: "tr", label: "Türkçe", htmlLang: "tr" },
  { value: "pl", label: "Polski", htmlLang: "pl" },
] as const;

export type Locale = (typeof LOCALE_OPTIONS)[number]["value"];

export const LOCALES: readonly Locale[] = LOCALE_OPTIONS.map((o) => o.value);

export const LOCALE_STORAGE_KEY = "morvane-locale";

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === "string" && (LOCALES as readonly string[]).includes(code);
}

export function htmlLangOf(locale: Locale): string {
  return LOCALE_OPTIONS.find((o) => o.value === locale)?.htmlLang ?? "en";
}

/** A browser language tag ("pt-PT", "zh_TW", "in") as a supported code, or null. */
export function normalizeLocale(tag: string | null | undefined): Locale | null {
  const text = (tag ?? "").trim().toLowerCase();
  if (!text) return null;
  const primary = text.split(/[-_]/, 1)[0]!;
  if (primary === "in") return "id";
  return isSupportedLocale(primary) ? primary : null;
}

/** What the start-up choice looks at; read from the page unless given (tests give their own). */
export interface LocaleEnvironment {
  search: string;
  stored: string | null;
  languages: readonly string[];
}

function pageEnvironment(): LocaleEnvironment | null {
  if (typeof window === "undefined") return null;
  const nav = window.navigator;
  const languages = nav.languages && nav.languages.length > 0 ? nav.languages : [nav.language];
  return { search: window.location.search, stored: readStored(LOCALE_STORAGE_KEY), languages };
}

/** The language at start: ?lang=, then the stored choice, then the preferred languages, then English. */
export function detectInitialLocale(env: LocaleEnvironment | null = pageEnvironment()): Locale {
  if (!env) return "en";
  const fromQuery = new URLSearchParams(env.search).get("lang");
  if (isSupportedLocale(fromQuery)) return fromQuery;
  if (isSupportedLocale(env.stored)) return env.stored;
  for (const tag of env.languages) {
    const code = normalizeLocale(tag);
    if (code) return code;
  }
  return "en";
}
