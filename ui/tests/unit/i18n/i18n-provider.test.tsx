// The language provider: switching, the race between two switches, failed loads, stored choice, the
// page's language attribute ahead of layout, and loading a language ahead of its choice.
import { act, render, screen } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { describe, expect, it, vi } from "vitest";
import { DictionaryStore } from "@/i18n/dictionary-store";
import { I18nProvider, useI18n } from "@/i18n/i18n-provider";
import type { Dictionary } from "@/i18n/dictionaries/en";

function deferred() {
  let resolve!: (d: Dictionary) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<Dictionary>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let api: ReturnType<typeof useI18n>;
function Probe() {
  api = useI18n();
  return <div data-testid="title">{api.t("home.title")}</div>;
}

describe("I18nProvider", () => {
  it("ends in the second of two quick switches even when the first load finishes last", async () => {
    const de = deferred();
    const fr = deferred();
    const store = new DictionaryStore({ de: () => de.promise, fr: () => fr.promise });
    render(
      <I18nProvider initialLocale="en" store={store}>
        <Probe />
      </I18nProvider>,
    );
    act(() => api.setLocale("de"));
    act(() => api.setLocale("fr"));
    await act(async () => fr.resolve({ "home.title": "Accueil" }));
    await act(async () => de.resolve({ "home.title": "Start" }));
    expect(screen.getByTestId("title").textContent).toBe("Accueil");
    expect(api.locale).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(document.documentElement.dataset.locale).toBe("fr");
    expect(window.localStorage.getItem("morvane-locale")).toBe("fr");
  });

  it("shows English while the page's language names a language whose script failed", async () => {
    const ja = deferred();
    const store = new DictionaryStore({ ja: () => ja.promise });
    render(
      <I18nProvider initialLocale="en" store={store}>
        <Probe />
      </I18nProvider>,
    );
    act(() => api.setLocale("ja"));
    await act(async () => ja.reject(new Error("missing chunk")));
    expect(screen.getByTestId("title").textContent).toBe("Home");
    expect(api.locale).toBe("ja");
    expect(document.documentElement.lang).toBe("ja");
  });

  it("ignores codes outside the fifteen and writes portuguese as pt-BR", async () => {
    const store = new DictionaryStore({ pt: async () => ({ "home.title": "Início" }) });
    render(
      <I18nProvider initialLocale="en" store={store}>
        <Probe />
      </I18nProvider>,
    );
    act(() => api.setLocale("klingon"));
    expect(window.localStorage.getItem("morvane-locale")).toBeNull();
    await act(async () => api.setLocale("pt"));
    expect(screen.getByTestId("title").textContent).toBe("Início");
    expect(document.documentElement.lang).toBe("pt-BR");
  });

  it("loads the start-up language when it was not loaded before rendering", async () => {
    const store = new DictionaryStore({ es: async () => ({ "home.title": "Inicio" }) });
    await act(async () => {
      render(
        <I18nProvider initialLocale="es" store={store}>
          <Probe />
        </I18nProvider>,
      );
    });
    expect(screen.getByTestId("title").textContent).toBe("Inicio");
    expect(window.localStorage.getItem("morvane-locale")).toBeNull();
  });

  it("has the page's language in place when layout effects of the re-rendered screen measure it", async () => {
    const store = new DictionaryStore({ ja: async () => ({ "home.title": "ホーム" }), de: async () => ({ "home.title": "Start" }) });
    const seen: string[] = [];
    function Measurer() {
      const { t } = useI18n();
      const title = t("home.title");
      useLayoutEffect(() => {
        seen.push(`${title} ${document.documentElement.lang}`);
      }, [title]);
      return <Probe />;
    }
    render(
      <I18nProvider initialLocale="en" store={store}>
        <Measurer />
      </I18nProvider>,
    );
    await act(async () => api.setLocale("ja"));
    act(() => api.setLocale("en"));
    await act(async () => api.setLocale("de"));
    expect(seen).toEqual(["Home en", "ホーム ja", "Home en", "Start de"]);
  });

  it("loads a language ahead of its choice once, then switches to it without waiting", async () => {
    const loader = vi.fn(async () => ({ "home.title": "Start" }));
    const store = new DictionaryStore({ de: loader });
    render(
      <I18nProvider initialLocale="en" store={store}>
        <Probe />
      </I18nProvider>,
    );
    await act(async () => {
      api.preloadLocale("de");
      api.preloadLocale("de");
    });
    act(() => api.preloadLocale("de"));
    // Ahead of the choice nothing changes: not the texts, the language or the stored choice.
    expect(screen.getByTestId("title").textContent).toBe("Home");
    expect(api.locale).toBe("en");
    expect(window.localStorage.getItem("morvane-locale")).toBeNull();
    // Already here: the switch lands in the same update, with no wait for a load.
    act(() => api.setLocale("de"));
    expect(screen.getByTestId("title").textContent).toBe("Start");
    expect(document.documentElement.lang).toBe("de");
    act(() => {
      api.preloadLocale("en");
      api.preloadLocale("klingon");
    });
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it("tries again on the choice when loading ahead failed, with nothing reported meanwhile", async () => {
    const loader = vi
      .fn<() => Promise<Dictionary>>()
      .mockRejectedValueOnce(new Error("missing chunk"))
      .mockResolvedValueOnce({ "home.title": "Accueil" });
    const store = new DictionaryStore({ fr: loader });
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      render(
        <I18nProvider initialLocale="en" store={store}>
          <Probe />
        </I18nProvider>,
      );
      await act(async () => api.preloadLocale("fr"));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(screen.getByTestId("title").textContent).toBe("Home");
      await act(async () => api.setLocale("fr"));
      expect(screen.getByTestId("title").textContent).toBe("Accueil");
      expect(loader).toHaveBeenCalledTimes(2);
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it("refuses to work outside the provider", () => {
    const spy = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Probe />)).toThrow("useI18n must be used inside <I18nProvider>");
    } finally {
      console.error = spy;
    }
  });
});
