// The Italian and Turkish texts as Windows and Linux show them: each row must match the words its
// dictionary actually uses, or a "Finder" or a "Mac" slips through half-translated.
import { describe, expect, it } from "vitest";
import { it as itDictionary } from "@/i18n/dictionaries/it";
import { tr as trDictionary } from "@/i18n/dictionaries/tr";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { applyPlatformWording } from "@/i18n/platform-wording";

const dictionaries = { it: itDictionary, tr: trDictionary };

describe.each([
  ["it", "linux", "upscale.menu.revealOutput", "Mostra immagine ingrandita nel gestore file"],
  ["it", "linux", "rename.row.reveal", "Mostra nel gestore file"],
  ["it", "linux", "home.tagline", "Scegli uno strumento per iniziare. Tutto viene eseguito in locale su questo computer."],
  ["it", "linux", "about.privacy", "Ogni modifica viene elaborata su questo computer. Non viene caricato nulla."],
  ["it", "linux", "settings.theme.hint", "Segui l'aspetto del sistema o blocca la modalità scura o chiara."],
  ["it", "linux", "about.tagline", "Studio di immagini che lavora in locale, per Linux."],
  ["it", "linux", "rename.issue.hidden", "Inizia con '.' (nascosto su Linux)"],
  ["it", "linux", "exif.panel.heic", "File HEIC"],
  ["it", "linux", "compress.empty.shortcut", "Premi Ctrl+O per aprire le immagini"],
  ["it", "windows", "rename.row.reveal", "Mostra in Esplora file"],
  ["it", "windows", "home.tagline", "Scegli uno strumento per iniziare. Tutto viene eseguito in locale su questo PC."],
  ["it", "windows", "settings.theme.hint", "Segui l'aspetto di Windows o blocca la modalità scura o chiara."],
  ["it", "macos", "rename.row.reveal", "Mostra nel Finder"],
  ["tr", "linux", "rename.row.reveal", "Dosyalar'da göster"],
  ["tr", "linux", "compress.menu.revealOutput", "Sıkıştırılmış dosyayı Dosyalar'da göster"],
  ["tr", "linux", "home.tagline", "Düzenlemeye başlamak için bir araç seçin. Her şey bu bilgisayarda yerel olarak çalışır."],
  ["tr", "linux", "about.privacy", "Her düzenleme bu bilgisayarda işlenir. Hiçbir şey yüklenmez."],
  ["tr", "linux", "settings.theme.hint", "Sistem görünümünü izleyin veya koyu ya da açık modu sabitleyin."],
  ["tr", "linux", "about.tagline", "Linux için yerel öncelikli görsel stüdyosu."],
  ["tr", "linux", "rename.issue.hidden", "'.' ile başlıyor (Linux'ta gizli)"],
  ["tr", "linux", "exif.panel.heic", "HEIC dosyaları"],
  ["tr", "linux", "rename.undo.tip", "Son toplu yeniden adlandırmayı geri al (Ctrl+Z)"],
  ["tr", "windows", "rename.row.reveal", "Dosya Gezgini'nde göster"],
  ["tr", "windows", "models.prompt.body", "Bu özellik yerel bir AI modeli gerektirir. Bir kez indirin; bu bilgisayarda tamamen çevrimdışı çalışır."],
  ["tr", "windows", "settings.theme.hint", "Windows görünümünü izleyin veya koyu ya da açık modu sabitleyin."],
  ["tr", "macos", "rename.row.reveal", "Finder'da göster"],
] as const)("%s on %s", (locale, platform, key, expected) => {
  it(`shows ${key} as ${JSON.stringify(expected)}`, () => {
    expect(applyPlatformWording(dictionaries[locale][key as MessageKey]!, locale, platform)).toBe(expected);
  });
});

describe("the HEIC note on Linux", () => {
  // Windows is named on purpose in the Windows-only texts; only the HEIC note is reworded here.
  it.each([
    ["it", "Qui non è possibile scrivere file HEIC."],
    ["tr", "HEIC dosyaları burada yazılamaz."],
  ] as const)("in %s opens with %j and no longer names Windows", (locale, opening) => {
    const text = applyPlatformWording(dictionaries[locale]["exif.panel.heicHint"]!, locale, "linux");
    expect(text.startsWith(opening)).toBe(true);
    expect(text).not.toContain("Windows");
  });
});
