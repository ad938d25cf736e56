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
  // Each key's reworded text, made once: screens ask for the same texts on every render.
  const worded = new Map<MessageKey, string>();
  return (key, values) => {
    let text = worded.get(key);
    if (text === undefined) {
      const own = dictionary[key];
      // A text that fell back to English is reworded with the English words.
      text = own !== undefined ? applyPlatformWording(own, locale, platform) : applyPlatformWording(english[key] ?? key, "en", platform);
      worded.set(key, text);
    }
    return values ? fillPlaceholders(text, values) : text;
  };
}
