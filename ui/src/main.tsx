// Start-up: pick the language and load its texts, then render the providers and the shell. The
// stored theme was already painted by the page's inline script. What Home does not draw is fetched
// after its first paint.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { AppRoot } from "./app/app-root";
import { AppShell } from "./app/app-shell";
import { Toaster } from "./components/toaster";
import { I18nProvider } from "./i18n/i18n-provider";
import { loadDictionary } from "./i18n/dictionary-store";
import { afterFirstPaint } from "./lib/after-paint";
import { loadMotion } from "./lib/deferred-motion";
import { ModelProvider } from "./models/model-provider";
import { detectInitialLocale } from "./i18n/locales";
import { ThemeProvider, useRootTheme } from "./settings/theme-provider";
import { UpdateProvider } from "./update/update-provider";

function RootToaster() {
  return <Toaster theme={useRootTheme()} />;
}

async function start(): Promise<void> {
  const locale = detectInitialLocale();
  if (locale !== "en") await loadDictionary(locale).catch(() => undefined);
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <I18nProvider initialLocale={locale}>
        <ThemeProvider storageKey="morvane-theme" defaultTheme="system" disableTransitionOnChange>
          <AppRoot>
            <ModelProvider>
              <UpdateProvider>
                <AppShell />
              </UpdateProvider>
            </ModelProvider>
          </AppRoot>
        </ThemeProvider>
      </I18nProvider>
      <RootToaster />
    </StrictMode>,
  );
  // The animation library is fetched while the user looks at Home; a failed fetch leaves it still.
  afterFirstPaint(() => void loadMotion().catch(() => undefined));
}

void start();
