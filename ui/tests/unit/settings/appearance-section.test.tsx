// Settings, Appearance: the language picker starts loading the language under the pointer or the
// keys, once, before it is chosen, and choosing it switches the screen.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/tooltip";
import type { Dictionary } from "@/i18n/dictionaries/en";
import { DictionaryStore } from "@/i18n/dictionary-store";
import { I18nProvider } from "@/i18n/i18n-provider";
import { AppearanceSection } from "@/settings/appearance-section";
import type { DeviceFramesCache } from "@/settings/device-frames-card";
import { ThemeProvider } from "@/settings/theme-provider";

// What Radix's list asks of the page and jsdom lacks.
Object.assign(Element.prototype, {
  hasPointerCapture: () => false,
  setPointerCapture: () => {},
  releasePointerCapture: () => {},
  scrollIntoView: () => {},
});

function renderSection(loaders: Record<string, () => Promise<Dictionary>>) {
  const store = new DictionaryStore(loaders);
  render(
    <I18nProvider initialLocale="en" store={store}>
      <ThemeProvider storageKey="morvane-theme" defaultTheme="system">
        <TooltipProvider>
          <AppearanceSection frames={{} as DeviceFramesCache} />
        </TooltipProvider>
      </ThemeProvider>
    </I18nProvider>,
  );
}

describe("the language picker", () => {
  it("loads the language under the pointer or the keys once, and switches to it when chosen", async () => {
    const de = vi.fn(async () => ({ "settings.language": "Sprache" }));
    const ja = vi.fn(async () => ({ "settings.language": "言語" }));
    renderSection({ de, ja });
    const trigger = screen.getByRole("combobox", { name: "Language" });
    fireEvent.keyDown(trigger, { key: "Enter" });
    const deutsch = await screen.findByRole("option", { name: "Deutsch" });
    // Opening alone fetches nothing: the list shows every language.
    expect(de).not.toHaveBeenCalled();
    expect(ja).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.pointerEnter(deutsch);
      fireEvent.focus(deutsch);
      fireEvent.pointerEnter(deutsch);
    });
    expect(de).toHaveBeenCalledTimes(1);
    await act(async () => fireEvent.focus(screen.getByRole("option", { name: "日本語" })));
    expect(ja).toHaveBeenCalledTimes(1);
    // Loading ahead is not a choice.
    expect(trigger.textContent).toBe("English");
    expect(document.documentElement.lang).toBe("en");

    await act(async () => fireEvent.keyDown(deutsch, { key: "Enter" }));
    expect(trigger.textContent).toBe("Deutsch");
    expect(trigger.getAttribute("aria-label")).toBe("Sprache");
    expect(document.documentElement.lang).toBe("de");
    expect(de).toHaveBeenCalledTimes(1);
  });
});
