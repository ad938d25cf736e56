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
    zh: [
      ["访达", "文件资源管理器"],
      ["这台 Mac 上", "这台电脑上"],
      ["这台 Mac", "这台电脑"],
      ["macOS 外观", "Windows 外观"],
      ["适用于 macOS", "适用于 Windows"],
    ],
    es: [
      ["en Finder", "en el Explorador"],
      ["Finder", "Explorador"],
      ["en tu Mac", "en este PC"],
      ["en este Mac", "en este PC"],
      ["la apariencia de macOS", "la apariencia de Windows"],
      ["para macOS", "para Windows"],
    ],
    fr: [
      ["dans le Finder", "dans l’Explorateur"],
      ["Finder", "Explorateur"],
      ["sur votre Mac", "sur ce PC"],
      ["sur ce Mac", "sur ce PC"],
      ["Suivre l’apparence de macOS", "Suivre l’apparence de Windows"],
      ["pour macOS", "pour Windows"],
    ],
    pt: [
      ["no Finder", "no Explorador de Arquivos"],
      ["Finder", "Explorador de Arquivos"],
      ["no seu Mac", "neste PC"],
      ["neste Mac", "neste PC"],
      ["a aparência do macOS", "a aparência do Windows"],
      ["para macOS", "para Windows"],
    ],
    ru: [
      ["в Finder", "в Проводнике"],
      ["Finder", "Проводник"],
      ["на вашем Mac", "на этом компьютере"],
      ["на этом Mac", "на этом компьютере"],
      ["оформлению macOS", "оформлению Windows"],
      ["для macOS", "для Windows"],
    ],
    it: [["nel Finder", "in Esplora file"], ["Finder", "Esplora file"]],
    de: [
      ["Im Finder", "Im Explorer"],
      ["im Finder", "im Explorer"],
      ["Finder", "Explorer"],
      ["auf Ihrem Mac", "auf diesem PC"],
      ["auf diesem Mac", "auf diesem PC"],
      ["Dem macOS-Erscheinungsbild folgen", "Dem Windows-Erscheinungsbild folgen"],
      ["für macOS", "für Windows"],
    ],
    ja: [
      ["Finder", "エクスプローラー"],
      ["このMac", "このPC"],
      ["macOSの外観", "Windowsの外観"],
      ["macOS用", "Windows用"],
    ],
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
    vi: [
      ["Finder", "File Explorer"],
      ["trên máy Mac của bạn", "trên PC này"],
      ["trên máy Mac này", "trên PC này"],
      ["Theo giao diện macOS", "Theo giao diện Windows"],
      ["dành cho macOS", "dành cho Windows"],
    ],
    id: [
      ["Finder", "File Explorer"],
      ["di Mac Anda", "di PC ini"],
      ["di Mac ini", "di PC ini"],
      ["Ikuti tampilan macOS", "Ikuti tampilan Windows"],
      ["untuk macOS", "untuk Windows"],
    ],
    tr: [["Finder'da", "Dosya Gezgini'nde"], ["Finder’da", "Dosya Gezgini’nde"], ["Finder", "Dosya Gezgini"]],
    pl: [
      ["w Finderze", "w Eksploratorze plików"],
      ["w Finder", "w Eksploratorze plików"],
      ["Finder", "Eksplorator plików"],
      ["na tym Macu", "na tym komputerze"],
      ["wyglądu macOS", "wyglądu systemu Windows"],
      ["dla macOS", "dla systemu Windows"],
    ],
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
    zh: [
      ["访达", "文件管理器"],
      ["这台 Mac 上", "这台电脑上"],
      ["这台 Mac", "这台电脑"],
      ["跟随 macOS 外观", "跟随系统外观"],
      ["macOS 外观", "系统外观"],
      ["适用于 macOS", "适用于 Linux"],
      ["在 macOS 上会隐藏", "在 Linux 上会隐藏"],
      ["Windows 上的 HEIC", "HEIC 文件"],
      ["Windows 无法原生写入 HEIC。", "此处无法写入 HEIC 文件。"],
    ],
    es: [
      ["en Finder", "en Archivos"],
      ["Finder", "Archivos"],
      ["en tu Mac", "en este equipo"],
      ["en este Mac", "en este equipo"],
      ["la apariencia de macOS", "la apariencia del sistema"],
      ["para macOS", "para Linux"],
      ["oculto en macOS", "oculto en Linux"],
      ["HEIC en Windows", "Archivos HEIC"],
      ["Windows no puede escribir HEIC de forma nativa.", "Aquí no se pueden escribir archivos HEIC."],
    ],
    fr: [
      ["dans le Finder", "dans Fichiers"],
      ["Finder", "Fichiers"],
      ["sur votre Mac", "sur cet ordinateur"],
      ["sur ce Mac", "sur cet ordinateur"],
      ["Suivre l’apparence de macOS", "Suivre l’apparence du système"],
      ["pour macOS", "pour Linux"],
      ["masqué sous macOS", "masqué sous Linux"],
      ["HEIC sous Windows", "Fichiers HEIC"],
      ["Windows ne sait pas écrire le HEIC nativement.", "Les fichiers HEIC ne peuvent pas être écrits ici."],
    ],
    pt: [
      ["no Finder", "em Arquivos"],
      ["Finder", "Arquivos"],
      ["no seu Mac", "neste computador"],
      ["neste Mac", "neste computador"],
      ["a aparência do macOS", "a aparência do sistema"],
      ["para macOS", "para Linux"],
      ["oculto no macOS", "oculto no Linux"],
      ["HEIC no Windows", "Arquivos HEIC"],
      ["O Windows não grava HEIC nativamente.", "Arquivos HEIC não podem ser gravados aqui."],
    ],
    ru: [
      ["в Finder", "в файловом менеджере"],
      ["Finder", "Файловый менеджер"],
      ["на вашем Mac", "на этом компьютере"],
      ["на этом Mac", "на этом компьютере"],
      ["оформлению macOS", "системному оформлению"],
      ["для macOS", "для Linux"],
      ["скрыт в macOS", "скрыт в Linux"],
      ["HEIC в Windows", "Файлы HEIC"],
      ["Windows не умеет записывать HEIC встроенными средствами.", "Файлы HEIC здесь записать нельзя."],
    ],
    it: [["nel Finder", "in File"], ["Finder", "File"]],
    de: [
      ["Im Finder", "In Dateien"],
      ["im Finder", "in Dateien"],
      ["Finder", "Dateien"],
      ["auf Ihrem Mac", "auf diesem Computer"],
      ["auf diesem Mac", "auf diesem Computer"],
      ["Dem macOS-Erscheinungsbild folgen", "Dem Erscheinungsbild des Systems folgen"],
      ["für macOS", "für Linux"],
      ["unter macOS ausgeblendet", "unter Linux ausgeblendet"],
      ["HEIC unter Windows", "HEIC-Dateien"],
      ["Windows kann HEIC nicht nativ schreiben.", "HEIC-Dateien können hier nicht geschrieben werden."],
    ],
    ja: [
      ["Finder", "ファイルマネージャー"],
      ["このMac", "このコンピューター"],
      ["macOSの外観", "システムの外観"],
      ["macOS用", "Linux用"],
      ["macOSでは非表示", "Linuxでは非表示"],
      ["WindowsでのHEIC", "HEICファイル"],
      ["WindowsはHEICをネイティブに書き出せません。", "ここではHEICファイルを書き出せません。"],
    ],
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
    vi: [
      ["Finder", "trình quản lý tệp"],
      ["trên máy Mac của bạn", "trên máy tính này"],
      ["trên máy Mac này", "trên máy tính này"],
      ["Theo giao diện macOS", "Theo giao diện hệ thống"],
      ["dành cho macOS", "dành cho Linux"],
      ["bị ẩn trên macOS", "bị ẩn trên Linux"],
      ["HEIC trên Windows", "Tệp HEIC"],
      ["Windows không thể ghi HEIC nguyên bản.", "Không thể ghi tệp HEIC tại đây."],
    ],
    id: [
      ["Finder", "pengelola file"],
      ["di Mac Anda", "di komputer ini"],
      ["di Mac ini", "di komputer ini"],
      ["Ikuti tampilan macOS", "Ikuti tampilan sistem"],
      ["untuk macOS", "untuk Linux"],
      ["tersembunyi di macOS", "tersembunyi di Linux"],
      ["HEIC di Windows", "File HEIC"],
      ["Windows tidak dapat menulis HEIC secara bawaan.", "File HEIC tidak dapat ditulis di sini."],
    ],
    tr: [["Finder'da", "Dosyalar'da"], ["Finder’da", "Dosyalar’da"], ["Finder", "Dosyalar"]],
    pl: [
      ["w Finderze", "w menedżerze plików"],
      ["w Finder", "w menedżerze plików"],
      ["Finder", "Menedżer plików"],
      ["na tym Macu", "na tym komputerze"],
      ["wyglądu macOS", "wyglądu systemu"],
      ["dla macOS", "dla systemu Linux"],
      ["ukryty w macOS", "ukryty w systemie Linux"],
      ["HEIC w systemie Windows", "Pliki HEIC"],
      ["System Windows nie zapisuje natywnie plików HEIC.", "Plików HEIC nie można tu zapisać."],
    ],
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
