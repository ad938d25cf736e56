// Outside the desktop app there are no paths: files picked with the browser's own picker are listed
// from memory so the screen can be previewed; a run then refuses with the tool's desktop-only text.
//
// API:
//   readBrowserFiles(files), pickBrowserFiles(accept)       the picker and what it gave
//   itemsFromBrowserFiles(files, formatOf, unsupportedText)  list items of picked files
//   const { addImages, addFolder } = useBrowserFallbackAdd({ list, locked, desktop, accept, fromBrowser, desktopOnly })
import { useCallback, useRef } from "react";
import { toast } from "@/components/toast";
import { useI18n } from "@/i18n/i18n-provider";
import { basename } from "@/lib/paths";
import { addItems, type BatchListItem } from "./list-items";
import type { useImageList } from "./use-image-list";

export interface BrowserFile {
  name: string;
  sizeBytes: number;
  src: string;
  width: number;
  height: number;
}

function naturalSize(src: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => resolve({ width: 0, height: 0 });
    img.src = src;
  });
}

export function readBrowserFiles(files: readonly File[]): Promise<BrowserFile[]> {
  return Promise.all(
    files.map(async (file) => {
      const src = URL.createObjectURL(file);
      const { width, height } = await naturalSize(src);
      return { name: basename(file.name), sizeBytes: file.size, src, width, height };
    }),
  );
}

/** The browser's file picker with `accept`; resolves with the chosen files (none when dismissed). */
export function pickBrowserFiles(accept: string): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    input.accept = accept;
    input.addEventListener("change", () => resolve([...(input.files ?? [])]), { once: true });
    input.addEventListener("cancel", () => resolve([]), { once: true });
    input.click();
  });
}

/**
 * List items of files picked in a plain browser: shown, never sent (they have no path). A file
 * whose name `formatOf` does not know is listed with `unsupportedText`.
 */
export function itemsFromBrowserFiles<T extends BatchListItem>(
  files: readonly BrowserFile[],
  formatOf: (name: string) => T["format"],
  unsupportedText: string,
): T[] {
  return files.map((file) => {
    const format = formatOf(file.name);
    // Only the shared fields: a tool's own result fields are all optional.
    const item: BatchListItem = {
      id: crypto.randomUUID(),
      path: "",
      name: file.name,
      directory: "",
      sizeBytes: file.sizeBytes,
      width: file.width,
      height: file.height,
      src: file.src,
      format,
      pages: 1,
      bitDepth: 8,
      hasAlpha: false,
      status: format ? "pending" : "error",
      error: format ? null : unsupportedText,
    };
    return item as T;
  });
}

const ADDED_TOAST_MS = 1600;

/**
 * "Add images" and "Add folder" of a screen that can be previewed outside the desktop app: there
 * the browser's own picker lists files from memory (`accept`, then `fromBrowser`), and a folder is
 * refused with `desktopOnly`. In the desktop app both go to the list's dialogs.
 */
export function useBrowserFallbackAdd<T extends BatchListItem>(options: {
  list: Pick<ReturnType<typeof useImageList<T>>, "reading" | "pickFiles" | "pickFolder" | "setItems">;
  locked: boolean;
  desktop: boolean;
  accept: string;
  fromBrowser: (files: readonly BrowserFile[]) => T[];
  desktopOnly: string;
}) {
  const { t } = useI18n();
  const latest = useRef(options);
  latest.current = options;

  const addImages = useCallback(async () => {
    const { list, locked, desktop, accept } = latest.current;
    if (locked || list.reading) return;
    if (desktop) {
      await list.pickFiles();
      return;
    }
    const files = await readBrowserFiles(await pickBrowserFiles(accept));
    if (files.length === 0) return;
    const incoming = latest.current.fromBrowser(files);
    list.setItems((current) => addItems(current, incoming).items);
    toast.success(t("compress.toast.added", { count: files.length }), { duration: ADDED_TOAST_MS });
  }, [t]);

  const addFolder = useCallback(() => {
    const { list, desktop, desktopOnly } = latest.current;
    if (!desktop) toast.error(desktopOnly);
    else void list.pickFolder();
  }, []);

  return { addImages, addFolder };
}
