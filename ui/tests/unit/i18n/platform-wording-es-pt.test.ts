// The Spanish and Portuguese texts as Linux and Windows show them: the file manager, the computer and
// the system appearance in each system's words, and on Linux no HEIC choice that names Windows.
import { describe, expect, it } from "vitest";
import { en } from "@/i18n/dictionaries/en";
import { es } from "@/i18n/dictionaries/es";
import { pt } from "@/i18n/dictionaries/pt";
import { createTranslator } from "@/i18n/translate";
import type { Platform } from "@/lib/platform";

const dictionaries = { es, pt } as const;
const t = (locale: keyof typeof dictionaries, platform: Platform) =>
  createTranslator({ dictionary: dictionaries[locale], english: en, locale, platform });

describe("Spanish and Portuguese platform wording", () => {
  it.each([
    ["es", "linux", "cutout.toast.reveal", "Mostrar en Archivos"],
    ["es", "linux", "compress.menu.revealOutput", "Mostrar comprimida en Archivos"],
    ["es", "linux", "home.tagline", "Elige una herramienta para empezar a editar. Todo se procesa en este equipo."],
    ["es", "linux", "about.privacy", "Cada edición se procesa en este equipo. No se sube nada."],
    ["es", "linux", "settings.theme.hint", "Sigue la apariencia del sistema, o fija el modo oscuro o claro."],
    ["es", "linux", "about.tagline", "Estudio de imagen que trabaja en local, para Linux."],
    ["es", "linux", "rename.issue.hidden", "Empieza por «.» (oculto en Linux)"],
    ["es", "linux", "exif.panel.heic", "Archivos HEIC"],
    ["es", "linux", "compress.empty.shortcut", "Pulsa Ctrl+O para abrir imágenes"],
    ["es", "windows", "cutout.toast.reveal", "Mostrar en el Explorador"],
    ["es", "windows", "about.privacy", "Cada edición se procesa en este PC. No se sube nada."],
    ["es", "windows", "settings.theme.hint", "Sigue la apariencia de Windows, o fija el modo oscuro o claro."],
    ["es", "windows", "exif.panel.heic", "HEIC en Windows"],
    ["pt", "linux", "cutout.toast.reveal", "Mostrar em Arquivos"],
    ["pt", "linux", "compress.menu.revealOutput", "Mostrar comprimida em Arquivos"],
    ["pt", "linux", "models.prompt.body", "Este recurso requer um modelo de IA local. Baixe uma vez e ele funcionará totalmente offline neste computador."],
    ["pt", "linux", "about.privacy", "Cada edição é processada neste computador. Nada é enviado."],
    ["pt", "linux", "settings.theme.hint", "Siga a aparência do sistema ou fixe o modo escuro ou claro."],
    ["pt", "linux", "about.tagline", "Estúdio de imagens que trabalha localmente, para Linux."],
    ["pt", "linux", "rename.issue.hidden", "Começa com “.” (oculto no Linux)"],
    ["pt", "linux", "exif.panel.heic", "Arquivos HEIC"],
    ["pt", "windows", "cutout.toast.reveal", "Mostrar no Explorador de Arquivos"],
    ["pt", "windows", "about.privacy", "Cada edição é processada neste PC. Nada é enviado."],
    ["pt", "windows", "settings.theme.hint", "Siga a aparência do Windows ou fixe o modo escuro ou claro."],
  ] as const)("%s on %s: %s reads %j", (locale, platform, key, expected) => {
    expect(t(locale, platform)(key)).toBe(expected);
  });

  it.each(["es", "pt"] as const)("%s on macOS keeps the texts as written", (locale) => {
    expect(t(locale, "macos")("cutout.toast.reveal")).toBe(dictionaries[locale]["cutout.toast.reveal"]);
    expect(t(locale, "macos")("exif.panel.heicHint")).toBe(dictionaries[locale]["exif.panel.heicHint"]);
  });

  // Texts that name Windows on purpose: its file-name rules and its own platform line.
  const NAMES_WINDOWS = /^(rename\.issue\.|about\.platform\.windows$)/;
  // The mockup screen's device category and templates name the Mac as a device; a file name with a
  // leading dot is still hidden on macOS when the file is copied there, as in English.
  const NAMES_THE_MAC = /^(about\.platform\.macos$|mockup\.category\.laptop$|mockup\.template\.laptop-phone-|rename\.issue\.hidden$)/;

  it.each(["es", "pt"] as const)("%s on Linux says nothing about Windows", (locale) => {
    const tr = t(locale, "linux");
    const left = Object.keys(en).filter((key) => !NAMES_WINDOWS.test(key) && /Windows/.test(tr(key as keyof typeof en)));
    expect(left).toEqual([]);
  });

  it.each(["es", "pt"] as const)("%s on Windows leaves no macOS word", (locale) => {
    const tr = t(locale, "windows");
    const left = Object.keys(en).filter((key) => !NAMES_THE_MAC.test(key) && /Finder|macOS|\bMac\b|⌘/.test(tr(key as keyof typeof en)));
    expect(left).toEqual([]);
  });
});
