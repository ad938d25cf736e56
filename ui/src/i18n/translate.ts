// The text function: the key in the current language, else in English, else the key itself; then
// the platform's wording; then the placeholders, so inserted values are never rewritten.
import type { Platform } from "@/lib/platform";
import { applyPlatformWording } from "./platform-wording";
import type { Locale } from "./locales";
import type { Dictionary, MessageKey } from "./dictionaries/en";

export type TranslationValues = Readonly<Record<string, string | number | boolean | null | undefined>>;
export type Translate = (key: MessageKey, values?: TranslationValues) => string;

export function fillPlaceholders(text: string, values: TranslationValues): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    if (value === undefined) continue;
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

export function createTranslator(options: {
  dictionary: Dictionary;
  english: Dictionary;
  locale: Locale;
  platform: Platform;
}): Translate {
  const { dictionary, english, locale, platform } = options;
  return (key, values) => {
    const own = dictionary[key];
    // A text that fell back to English is reworded with the English words.
    const worded = own !== undefined ? applyPlatformWording(own, locale, platform) : applyPlatformWording(english[key] ?? key, "en", platform);
    return values ? fillPlaceholders(worded, values) : worded;
  };
}
