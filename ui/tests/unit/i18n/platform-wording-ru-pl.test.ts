// The Russian and Polish rows of the platform wording against the dictionaries' own sentences: the
// file manager, the computer and the system named in the right grammatical form on Linux and Windows.
import { describe, expect, it } from "vitest";
import { DICTIONARY_LOADERS } from "@/i18n/dictionary-store";
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { Locale } from "@/i18n/locales";
import { applyPlatformWording } from "@/i18n/platform-wording";
import type { Platform } from "@/lib/platform";

type Row = readonly [platform: Platform, key: MessageKey, shown: string];

const rows: Partial<Record<Locale, readonly Row[]>> = {
  ru: [
    ["linux", "rename.row.reveal", "Показать в файловом менеджере"],
    ["linux", "compress.menu.revealOutput", "Показать сжатый файл в файловом менеджере"],
    ["linux", "home.tagline", "Выберите инструмент, чтобы начать. Всё работает локально на этом компьютере."],
    ["linux", "about.privacy", "Вся обработка выполняется на этом компьютере. Ничего не загружается в сеть."],
    ["linux", "settings.theme.hint", "Следовать системному оформлению или всегда использовать тёмную или светлую тему."],
    ["linux", "about.tagline", "Студия обработки изображений для Linux, работающая локально."],
    ["linux", "rename.issue.hidden", "Начинается с «.» (скрыт в Linux)"],
    ["linux", "exif.panel.heic", "Файлы HEIC"],
    ["linux", "exif.panel.heicHint", "Файлы HEIC здесь записать нельзя. Сохраните очищенный результат как высококачественный JPEG (с профилем ICC) или пропустите такие файлы."],
    ["linux", "rename.undo.tip", "Отменить последнее переименование (Ctrl+Z)"],
    ["windows", "rename.row.reveal", "Показать в Проводнике"],
    ["windows", "home.tagline", "Выберите инструмент, чтобы начать. Всё работает локально на этом компьютере."],
    ["windows", "settings.theme.hint", "Следовать оформлению Windows или всегда использовать тёмную или светлую тему."],
    ["windows", "exif.panel.heic", "HEIC в Windows"],
    ["macos", "rename.row.reveal", "Показать в Finder"],
  ],
  pl: [
    ["linux", "rename.row.reveal", "Pokaż w menedżerze plików"],
    ["linux", "compress.menu.revealOutput", "Pokaż skompresowany plik w menedżerze plików"],
    ["linux", "home.tagline", "Wybierz narzędzie, aby rozpocząć edycję. Wszystko działa lokalnie na tym komputerze."],
    ["linux", "about.privacy", "Każda edycja jest przetwarzana na tym komputerze. Nic nie jest wysyłane."],
    ["linux", "settings.theme.hint", "Dopasuj do wyglądu systemu lub ustaw na stałe tryb ciemny albo jasny."],
    ["linux", "about.tagline", "Lokalne studio obrazów dla systemu Linux."],
    ["linux", "rename.issue.hidden", "Zaczyna się od „.” (ukryty w systemie Linux)"],
    ["linux", "exif.panel.heic", "Pliki HEIC"],
    ["linux", "exif.panel.heicHint", "Plików HEIC nie można tu zapisać. Przekonwertuj wyczyszczony wynik na JPEG wysokiej jakości (z zachowaniem ICC) lub pomiń takie pliki."],
    ["linux", "rename.undo.tip", "Cofnij ostatnią zmianę nazw (Ctrl+Z)"],
    ["windows", "rename.row.reveal", "Pokaż w Eksploratorze plików"],
    ["windows", "home.tagline", "Wybierz narzędzie, aby rozpocząć edycję. Wszystko działa lokalnie na tym komputerze."],
    ["windows", "settings.theme.hint", "Dopasuj do wyglądu systemu Windows lub ustaw na stałe tryb ciemny albo jasny."],
    ["windows", "exif.panel.heic", "HEIC w systemie Windows"],
    ["macos", "rename.row.reveal", "Pokaż w Finderze"],
  ],
};

describe.each(Object.entries(rows) as [Exclude<Locale, "en">, readonly Row[]][])("the %s platform wording", (locale, table) => {
  it.each(table)("on %s shows %s as written", async (platform, key, shown) => {
    const dictionary = await DICTIONARY_LOADERS[locale]();
    expect(applyPlatformWording(dictionary[key]!, locale, platform)).toBe(shown);
  });
});
