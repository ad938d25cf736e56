// The empty-list, drop-overlay and item-menu texts of the file tools whose messages follow one
// layout ("<tool>.empty.title", "<tool>.drop.formats", "<tool>.menu.revealOutput", ...).
import type { MessageKey } from "@/i18n/dictionaries/en";
import type { Translate } from "@/i18n/translate";

export type FileToolMessages = "compress" | "convert" | "rotate" | "split" | "watermark";

export function fileToolFrameTexts(t: Translate, tool: FileToolMessages, desktop: boolean) {
  const text = (key: string) => t(`${tool}.${key}` as MessageKey);
  return {
    empty: {
      title: text("empty.title"),
      hint: text("empty.hint"),
      formats: text("empty.formats"),
      note: desktop ? t("compress.empty.shortcut") : text("toast.desktopOnly"),
    },
    dropHint: text("drop.formats"),
    menuTexts: { revealOutput: text("menu.revealOutput"), copyOutput: text("menu.copyOutput") },
  };
}
