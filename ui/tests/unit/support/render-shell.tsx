// Mounts the whole frame as the page does (English texts, theme, tooltips, the model store and the
// update flow around the shell), after the test installed its fake host: the modules are imported
// afresh so they read that host. It returns once the frame's dialogs, which the page mounts after
// its first paint, are there.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { flush } from "./fake-host";

/** `inside` is rendered within the language provider, beside the frame (a test's probe of a context). */
export async function renderAppShell(inside?: ReactNode): Promise<void> {
  const { AppShell } = await import("@/app/app-shell");
  const { I18nProvider } = await import("@/i18n/i18n-provider");
  const { ThemeProvider } = await import("@/settings/theme-provider");
  const { TooltipProvider } = await import("@/components/tooltip");
  const { ModelProvider } = await import("@/models/model-provider");
  const { UpdateProvider } = await import("@/update/update-provider");
  const { afterFirstPaint } = await import("@/lib/after-paint");
  await import("@/app/frame-dialogs");
  await act(async () => {
    render(
      <I18nProvider initialLocale="en">
        {inside}
        <ThemeProvider storageKey="morvane-theme" defaultTheme="system">
          <TooltipProvider>
            <ModelProvider>
              <UpdateProvider>
                <AppShell />
              </UpdateProvider>
            </ModelProvider>
          </TooltipProvider>
        </ThemeProvider>
      </I18nProvider>,
    );
  });
  await act(() => new Promise<void>((resolve) => afterFirstPaint(resolve)));
  await act(flush);
}
