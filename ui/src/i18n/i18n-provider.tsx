// Holds the interface language: the current code, its dictionary, the switch that stores a choice,
// the early fetch of a language about to be chosen, and the text function every screen reads
// through `useI18n`.
import { createContext, useCallback, useContext, useEffect, useInsertionEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { usePlatform } from "@/lib/platform";
import { writeStored } from "@/lib/storage";
import { en, type Dictionary } from "./dictionaries/en";
import { dictionaryStore as defaultStore, type DictionaryStore } from "./dictionary-store";
import { htmlLangOf, isSupportedLocale, LOCALE_STORAGE_KEY, type Locale } from "./locales";
import { createTranslator, type Translate } from "./translate";

export interface I18nValue {
  locale: Locale;
  setLocale: (code: string) => void;
  /** Starts fetching a language's texts (a picker's option under the pointer), so that choosing it waits for nothing. */
  preloadLocale: (code: string) => void;
  t: Translate;
}

const I18nContext = createContext<I18nValue | null>(null);

interface LanguageState {
  locale: Locale;
  dictionary: Dictionary;
}

export function I18nProvider(props: { initialLocale: Locale; store?: DictionaryStore; children: ReactNode }) {
  const store = props.store ?? defaultStore;
  const [state, setState] = useState<LanguageState>(() => ({
    locale: props.initialLocale,
    dictionary: store.peek(props.initialLocale) ?? en,
  }));
  const switchCounter = useRef(0);
  const mounted = useRef(true);
  const platform = usePlatform();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The start-up language may still be loading (its first load failed, or it was not awaited).
  useEffect(() => {
    if (store.peek(props.initialLocale)) return;
    const counterAtStart = switchCounter.current;
    store.load(props.initialLocale).then(
      (dictionary) => {
        if (mounted.current && switchCounter.current === counterAtStart) {
          setState({ locale: props.initialLocale, dictionary });
        }
      },
      () => {},
    );
    // Only the language the provider started with.
  }, []);

  // Before any layout effect of the same commit measures the page: the language attribute picks the
  // fonts and restyles the whole document, so the new texts are laid out once, with the right fonts.
  useInsertionEffect(() => {
    const root = document.documentElement;
    root.lang = htmlLangOf(state.locale);
    root.dataset.locale = state.locale;
  }, [state.locale]);

  const setLocale = useCallback(
    (code: string) => {
      if (!isSupportedLocale(code)) return;
      const ticket = ++switchCounter.current;
      writeStored(LOCALE_STORAGE_KEY, code);
      const ready = store.peek(code);
      if (ready) {
        setState({ locale: code, dictionary: ready });
        return;
      }
      store.load(code).then(
        (dictionary) => {
          if (mounted.current && ticket === switchCounter.current) setState({ locale: code, dictionary });
        },
        () => {
          // The texts stay English while the page's language follows the choice.
          if (mounted.current && ticket === switchCounter.current) setState({ locale: code, dictionary: en });
        },
      );
    },
    [store],
  );

  const preloadLocale = useCallback(
    (code: string) => {
      if (!isSupportedLocale(code) || store.peek(code)) return;
      // A failure is met again, and handled, when the language is actually chosen.
      store.load(code).catch(() => {});
    },
    [store],
  );

  const t = useMemo(
    () => createTranslator({ dictionary: state.dictionary, english: en, locale: state.locale, platform }),
    [state, platform],
  );

  const value = useMemo<I18nValue>(
    () => ({ locale: state.locale, setLocale, preloadLocale, t }),
    [state.locale, setLocale, preloadLocale, t],
  );
  return <I18nContext.Provider value={value}>{props.children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used inside <I18nProvider>");
  return value;
}
