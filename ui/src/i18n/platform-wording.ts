// Texts are written with macOS words; on Windows and Linux they are rewritten as they are shown:
// the file manager's name, the computer's name, and the ⌘ shortcut glyphs.
import type { Platform } from "@/lib/platform";
import type { Locale } from "./locales";

type Replacements = readonly (readonly [from: string, to: string])[];

/** Per language; a language without a row uses the English one. */
export const PLATFORM_WORDING: Readonly<Record<"windows" | "linux", Partial<Record<Locale, Replacements>>>> = {
  windows: {
    en: [
      ["Reveal in Finder", "Show in Explorer"],
      ["in Finder", "in Explorer"],
      ["Finder", "Explorer"],
      ["on your Mac", "on this PC"],
      ["on this Mac", "on this PC"],
      ["Match macOS appearance", "Match Windows appearance"],
      ["for macOS", "for Windows"],
    ],
    zh: [["访达", "文件资源管理器"]],
    es: [["en Finder", "en el Explorador"], ["Finder", "Explorador"]],
    fr: [["dans le Finder", "dans l’Explorateur"], ["Finder", "Explorateur"]],
    pt: [["no Finder", "no Explorador de Arquivos"], ["Finder", "Explorador de Arquivos"]],
    ru: [["в Finder", "в Проводнике"], ["Finder", "Проводник"]],
    it: [
      ["nel Finder", "in Esplora file"],
      ["Finder", "Esplora file"],
      ["sul tuo Mac", "su questo PC"],
      ["su questo Mac", "su questo PC"],
      ["l'aspetto di macOS", "l'aspetto di Windows"],
      ["per macOS", "per Windows"],
    ],
    de: [["Im Finder", "Im Explorer"], ["im Finder", "im Explorer"], ["Finder", "Explorer"]],
    ja: [["Finder", "エクスプローラー"]],
    ko: [["Finder", "파일 탐색기"]],
    th: [["Finder", "File Explorer"]],
    vi: [["Finder", "File Explorer"]],
    id: [["Finder", "File Explorer"]],
    tr: [
      ["Finder'da", "Dosya Gezgini'nde"],
      ["Finder’da", "Dosya Gezgini’nde"],
      ["Finder", "Dosya Gezgini"],
      ["Mac'inizde", "bu bilgisayarda"],
      ["bu Mac'te", "bu bilgisayarda"],
      ["macOS görünümünü izleyin", "Windows görünümünü izleyin"],
      ["macOS için", "Windows için"],
    ],
    pl: [["w Finderze", "w Eksploratorze plików"], ["w Finder", "w Eksploratorze plików"], ["Finder", "Eksplorator plików"]],
  },
  linux: {
    en: [
      ["Reveal in Finder", "Show in Files"],
      ["in Finder", "in Files"],
      ["Finder", "Files"],
      ["on your Mac", "on this computer"],
      ["on this Mac", "on this computer"],
      ["Match macOS appearance", "Match the system appearance"],
      ["for macOS", "for Linux"],
      // A leading dot hides a file here as well.
      ["hidden on macOS", "hidden on Linux"],
      // Nothing here writes HEIC on any system; the choice is not a Windows one on Linux.
      ["HEIC on Windows", "HEIC files"],
      ["Windows cannot write HEIC natively.", "HEIC files cannot be written here."],
    ],
    zh: [["访达", "文件管理器"]],
    es: [["en Finder", "en Archivos"], ["Finder", "Archivos"]],
    fr: [["dans le Finder", "dans Fichiers"], ["Finder", "Fichiers"]],
    pt: [["no Finder", "em Arquivos"], ["Finder", "Arquivos"]],
    ru: [["в Finder", "в Файлах"], ["Finder", "Файлы"]],
    it: [
      ["nel Finder", "nel gestore file"],
      ["Finder", "gestore file"],
      ["sul tuo Mac", "su questo computer"],
      ["su questo Mac", "su questo computer"],
      ["l'aspetto di macOS", "l'aspetto del sistema"],
      ["per macOS", "per Linux"],
      ["nascosto su macOS", "nascosto su Linux"],
      ["HEIC su Windows", "File HEIC"],
      ["Windows non può scrivere file HEIC in modo nativo.", "Qui non è possibile scrivere file HEIC."],
    ],
    de: [["Im Finder", "In Dateien"], ["im Finder", "in Dateien"], ["Finder", "Dateien"]],
    ja: [["Finder", "ファイル"]],
    ko: [["Finder", "파일"]],
    th: [["Finder", "Files"]],
    vi: [["Finder", "Files"]],
    id: [["Finder", "Files"]],
    tr: [
      ["Finder'da", "Dosyalar'da"],
      ["Finder’da", "Dosyalar’da"],
      ["Finder", "Dosyalar"],
      ["Mac'inizde", "bu bilgisayarda"],
      ["bu Mac'te", "bu bilgisayarda"],
      ["macOS görünümünü izleyin", "Sistem görünümünü izleyin"],
      ["macOS için", "Linux için"],
      ["macOS'ta gizli", "Linux'ta gizli"],
      ["Windows'ta HEIC", "HEIC dosyaları"],
      ["Windows HEIC dosyalarını yerel olarak yazamaz.", "HEIC dosyaları burada yazılamaz."],
    ],
    pl: [["w Finderze", "w Plikach"], ["w Finder", "w Plikach"], ["Finder", "Pliki"]],
  },
};

function rewriteShortcuts(text: string): string {
  return text
    .replace(/⌘⇧([\p{L}\p{N}])/gu, "Ctrl+Shift+$1")
    .replace(/⌘↵/g, "Ctrl+Enter")
    .replace(/⌘([\p{L}\p{N},+-])/gu, "Ctrl+$1");
}

export function applyPlatformWording(text: string, locale: Locale, platform: Platform): string {
  if (platform === "macos") return text;
  const table = PLATFORM_WORDING[platform];
  let out = text;
  for (const [from, to] of table[locale] ?? table.en ?? []) out = out.split(from).join(to);
  return rewriteShortcuts(out);
}
