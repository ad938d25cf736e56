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
    it: [["nel Finder", "in Esplora file"], ["Finder", "Esplora file"]],
    de: [["Im Finder", "Im Explorer"], ["im Finder", "im Explorer"], ["Finder", "Explorer"]],
    ja: [["Finder", "エクスプローラー"]],
    ko: [
      ["Finder", "파일 탐색기"],
      ["이 Mac", "이 PC"],
      ["macOS 화면 모드", "Windows 화면 모드"],
      ["macOS용", "Windows용"],
    ],
    th: [
      ["Finder", "File Explorer"],
      ["Mac เครื่องนี้", "PC เครื่องนี้"],
      ["ลักษณะที่ปรากฏของ macOS", "ลักษณะที่ปรากฏของ Windows"],
      ["สำหรับ macOS", "สำหรับ Windows"],
    ],
    vi: [["Finder", "File Explorer"]],
    id: [["Finder", "File Explorer"]],
    tr: [["Finder'da", "Dosya Gezgini'nde"], ["Finder’da", "Dosya Gezgini’nde"], ["Finder", "Dosya Gezgini"]],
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
    it: [["nel Finder", "in File"], ["Finder", "File"]],
    de: [["Im Finder", "In Dateien"], ["im Finder", "in Dateien"], ["Finder", "Dateien"]],
    ja: [["Finder", "ファイル"]],
    ko: [
      ["Finder", "파일 관리자"],
      ["이 Mac", "이 컴퓨터"],
      ["macOS 화면 모드", "시스템 화면 모드"],
      ["macOS용", "Linux용"],
      ["macOS에서 숨김", "Linux에서 숨김"],
      ["Windows는 HEIC를 기본적으로 저장할 수 없습니다.", "여기서는 HEIC 파일을 저장할 수 없습니다."],
      ["Windows의 HEIC", "HEIC 파일"],
    ],
    th: [
      ["ใน Finder", "ในตัวจัดการไฟล์"],
      ["Finder", "ตัวจัดการไฟล์"],
      ["บน Mac เครื่องนี้", "บนคอมพิวเตอร์เครื่องนี้"],
      ["Mac เครื่องนี้", "คอมพิวเตอร์เครื่องนี้"],
      ["ลักษณะที่ปรากฏของ macOS", "ลักษณะที่ปรากฏของระบบ"],
      ["สำหรับ macOS", "สำหรับ Linux"],
      ["ซ่อนบน macOS", "ซ่อนบน Linux"],
      ["Windows เขียนไฟล์ HEIC โดยตรงไม่ได้", "เขียนไฟล์ HEIC ที่นี่ไม่ได้"],
      ["HEIC บน Windows", "ไฟล์ HEIC"],
    ],
    vi: [["Finder", "Files"]],
    id: [["Finder", "Files"]],
    tr: [["Finder'da", "Dosyalar'da"], ["Finder’da", "Dosyalar’da"], ["Finder", "Dosyalar"]],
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
