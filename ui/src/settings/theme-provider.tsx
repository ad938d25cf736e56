// The colour theme: the stored choice (system, dark or light), its resolution through the system's
// colour scheme, the root class that selects the colour tokens, and the hand-over to the window.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { setWindowTheme, type ThemeChoice } from "@/ipc/commands/files";
import { readStored, writeStored } from "@/lib/storage";

const DARK_QUERY = "(prefers-color-scheme: dark)";
const NO_TRANSITIONS = "*,*::before,*::after{-webkit-transition:none!important;transition:none!important}";

export const THEME_CHOICES: readonly ThemeChoice[] = ["system", "dark", "light"];

export function readThemeChoice(storageKey: string, fallback: ThemeChoice): ThemeChoice {
  const stored = readStored(storageKey);
  return (THEME_CHOICES as readonly (string | null)[]).includes(stored) ? (stored as ThemeChoice) : fallback;
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(theme: ThemeChoice, prefersDark: boolean): "dark" | "light" {
  return theme === "dark" || (theme === "system" && prefersDark) ? "dark" : "light";
}

function applyTheme(theme: ThemeChoice, disableTransitions: boolean): void {
  const resolved = resolveTheme(theme, systemPrefersDark());
  const root = document.documentElement;
  // The page's early script has usually painted this theme already: nothing then changes colour, and
  // the transition block (a style computation of the whole page, twice) is not needed.
  const changes = !root.classList.contains(resolved) || root.classList.contains(resolved === "dark" ? "light" : "dark");
  let style: HTMLStyleElement | null = null;
  if (disableTransitions && changes) {
    style = document.createElement("style");
    style.appendChild(document.createTextNode(NO_TRANSITIONS));
    document.head.appendChild(style);
  }
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", resolved === "dark" ? "#000000" : "#FFFFFF");
  void setWindowTheme(theme);
  if (style) {
    const rule = style;
    void window.getComputedStyle(document.body).opacity; // force the style computation
    requestAnimationFrame(() => requestAnimationFrame(() => rule.remove()));
  }
}

export interface ThemeValue {
  theme: ThemeChoice;
  setTheme: (theme: ThemeChoice) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider(props: {
  storageKey: string;
  defaultTheme: ThemeChoice;
  disableTransitionOnChange?: boolean;
  children: ReactNode;
}) {
  const { storageKey, defaultTheme, disableTransitionOnChange = false } = props;
  const [theme, setThemeState] = useState<ThemeChoice>(() => readThemeChoice(storageKey, defaultTheme));

  useEffect(() => {
    applyTheme(theme, disableTransitionOnChange);
    if (theme !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => applyTheme("system", disableTransitionOnChange);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [theme, disableTransitionOnChange]);

  const setTheme = useCallback(
    (next: ThemeChoice) => {
      writeStored(storageKey, next);
      setThemeState(next);
    },
    [storageKey],
  );

  const value = useMemo(() => ({ theme, setTheme }), [theme, setTheme]);
  return <ThemeContext.Provider value={value}>{props.children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within a ThemeProvider");
  return value;
}

function subscribeRootClass(callback: () => void): () => void {
  const observer = new MutationObserver(callback);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

const rootTheme = (): "dark" | "light" => (document.documentElement.classList.contains("dark") ? "dark" : "light");

/** The theme the page shows now, for parts that live outside the provider (the toast area). */
export function useRootTheme(): "dark" | "light" {
  return useSyncExternalStore(subscribeRootClass, rootTheme, () => "light");
}
