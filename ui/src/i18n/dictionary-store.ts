// Dictionaries by language: English is built in, every other language is its own script, fetched on
// first use, at most once at a time, and kept for the life of the page.
import { en, type Dictionary } from "./dictionaries/en";
import type { Locale } from "./locales";

export type DictionaryLoader = () => Promise<Dictionary>;

export const DICTIONARY_LOADERS: Readonly<Record<Exclude<Locale, "en">, DictionaryLoader>> = {
  zh: () => import("./dictionaries/zh").then((m) => m.zh),
  es: () => import("./dictionaries/es").then((m) => m.es),
  fr: () => import("./dictionaries/fr").then((m) => m.fr),
  pt: () => import("./dictionaries/pt").then((m) => m.pt),
  ru: () => import("./dictionaries/ru").then((m) => m.ru),
  it: () => import("./dictionaries/it").then((m) => m.it),
  de: () => import("./dictionaries/de").then((m) => m.de),
  ja: () => import("./dictionaries/ja").then((m) => m.ja),
  ko: () => import("./dictionaries/ko").then((m) => m.ko),
  th: () => import("./dictionaries/th").then((m) => m.th),
  vi: () => import("./dictionaries/vi").then((m) => m.vi),
  id: () => import("./dictionaries/id").then((m) => m.id),
  tr: () => import("./dictionaries/tr").then((m) => m.tr),
  pl: () => import("./dictionaries/pl").then((m) => m.pl),
};

export class DictionaryStore {
  private readonly loaded = new Map<Locale, Dictionary>([["en", en]]);
  private readonly pending = new Map<Locale, Promise<Dictionary>>();

  constructor(private readonly loaders: Partial<Record<Locale, DictionaryLoader>>) {}

  /** The dictionary if it is already here. */
  peek(locale: Locale): Dictionary | undefined {
    return this.loaded.get(locale);
  }

  load(locale: Locale): Promise<Dictionary> {
    const ready = this.loaded.get(locale);
    if (ready) return Promise.resolve(ready);
    const waiting = this.pending.get(locale);
    if (waiting) return waiting;
    const loader = this.loaders[locale];
    if (!loader) return Promise.reject(new Error(`no dictionary for ${locale}`));
    const load = loader()
      .then((dictionary) => {
        this.loaded.set(locale, dictionary);
        return dictionary;
      })
      .finally(() => this.pending.delete(locale));
    this.pending.set(locale, load);
    return load;
  }
}

export const dictionaryStore = new DictionaryStore(DICTIONARY_LOADERS);

export const loadDictionary = (locale: Locale): Promise<Dictionary> => dictionaryStore.load(locale);
