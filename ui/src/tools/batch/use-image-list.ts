// The image list of a batch screen: its items and selection, and adding files from the open
// dialog, from a folder and from drops on the window, each path read once.
//
// API:
//   const list = useImageList({ active, locked, source, dialog, texts });
//   list.items / list.setItems / list.selectedId / list.select(id) / list.selected
//   list.reading           true while files are being read (the add buttons are disabled)
//   list.dragging          files are dragged over the window while the screen is active
//   list.pickFiles()       open dialog -> add;   list.pickFolder()   folder dialog -> add
//   list.addPaths(paths)   add already chosen paths
//   list.remove(id) / list.clear()
//   useBatchImageList({ active, locked, source, extensions, emptyFolder })   the same list with the
//       dialog titles and notices every batch screen shares; only the file types and the notice
//       for a folder without images are the tool's own.
// `source` says how paths and folders become items (see `probeSource` for the probe commands);
// `locked` (a run in progress) refuses every change. "Added {count} images" counts every file
// offered, duplicates included.
import { useCallback, useMemo, useRef, useState } from "react";
import { errorText } from "@/ipc/bridge";
import { listConvertibleImages, probeImages, type ProbedImage } from "@/ipc/commands/files";
import { pickFolder as pickFolderDialog, pickImages } from "@/ipc/dialogs";
import { useFileDrops } from "./use-file-drops";
import { toast } from "@/components/toast";
import { useI18n } from "@/i18n/i18n-provider";
import { addItems, removeItem, type BatchListItem } from "./list-items";

export interface ImageSource<T extends BatchListItem> {
  readPaths: (paths: string[]) => Promise<T[]>;
  readFolder: (dir: string) => Promise<T[]>;
}

/** Items from `probe_images` for chosen files and from `list_convertible_images` for a folder. */
export function probeSource<T extends BatchListItem>(make: (probe: ProbedImage) => T): ImageSource<T> {
  return {
    async readPaths(paths) {
      const probes = await probeImages(paths);
      const byPath = new Map(probes.map((probe) => [probe.path, probe]));
      return paths.map((path, index) => make(byPath.get(path) ?? probes[index] ?? unreadable(path)));
    },
    async readFolder(dir) {
      // The folder listing already carries each file's probe facts.
      const entries = (await listConvertibleImages(dir)) as unknown as ProbedImage[];
      return entries.map((entry) => make({ ...entry, error: entry.error ?? null }));
    },
  };
}

function unreadable(path: string): ProbedImage {
  return { path, name: "", sizeBytes: 0, width: 0, height: 0, format: null, pages: 1, bitDepth: 8, hasAlpha: false, error: null };
}

export interface ImageListOptions<T extends BatchListItem> {
  active: boolean;
  locked: boolean;
  source: ImageSource<T>;
  dialog: { title: string; filterName: string; extensions: readonly string[]; folderTitle: string };
  texts: {
    added: (count: number) => string;
    emptyFolder: string;
    openFailed: string;
  };
}

const ADDED_TOAST_MS = 1600;

export function useImageList<T extends BatchListItem>(options: ImageListOptions<T>) {
  const [items, setItems] = useState<T[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [readingCount, setReadingCount] = useState(0);
  const latest = useRef(options);
  latest.current = options;
  // No selection, or one whose item is gone, means the first item.
  const selected = useMemo(() => items.find((item) => item.id === selectedId) ?? items[0] ?? null, [items, selectedId]);
  const itemsRef = useRef(items);
  itemsRef.current = items;
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected?.id ?? null;

  // With nothing selected the first item counts as selected, so the first added item is selected.
  const append = useCallback((incoming: T[]) => {
    setItems((list) => addItems(list, incoming).items);
  }, []);

  const read = useCallback(
    async (load: () => Promise<T[]>, emptyText: string | null) => {
      setReadingCount((n) => n + 1);
      try {
        const incoming = await load();
        if (incoming.length === 0) {
          if (emptyText) toast.info(emptyText);
          return;
        }
        append(incoming);
        toast.success(latest.current.texts.added(incoming.length), { duration: ADDED_TOAST_MS });
      } catch (error) {
        toast.error(latest.current.texts.openFailed, { description: errorText(error) });
      } finally {
        setReadingCount((n) => n - 1);
      }
    },
    [append],
  );

  const addPaths = useCallback(
    async (paths: string[]) => {
      if (latest.current.locked || paths.length === 0) return;
      await read(() => latest.current.source.readPaths(paths), null);
    },
    [read],
  );

  const pickFiles = useCallback(async () => {
    const { locked, dialog, texts } = latest.current;
    if (locked) return;
    let paths: string[];
    try {
      paths = await pickImages({ title: dialog.title, filterName: dialog.filterName, extensions: dialog.extensions });
    } catch (error) {
      toast.error(texts.openFailed, { description: errorText(error) });
      return;
    }
    await addPaths(paths);
  }, [addPaths]);

  const pickFolder = useCallback(async () => {
    const { locked, dialog, texts } = latest.current;
    if (locked) return;
    let dir: string | null;
    try {
      dir = await pickFolderDialog(dialog.folderTitle);
    } catch (error) {
      toast.error(texts.openFailed, { description: errorText(error) });
      return;
    }
    if (!dir) return;
    const folder = dir;
    await read(() => latest.current.source.readFolder(folder), texts.emptyFolder);
  }, [read]);

  // Drops reach every mounted screen; only the active one takes them.
  const dragging = useFileDrops(options.active, (paths) => void addPaths(paths), { canTake: () => !latest.current.locked });

  const remove = useCallback((id: string) => {
    if (latest.current.locked) return;
    const next = removeItem(itemsRef.current, id, selectedRef.current);
    setItems((list) => list.filter((item) => item.id !== id));
    setSelectedId(next.selectedId);
  }, []);

  const clear = useCallback(() => {
    if (latest.current.locked) return;
    setItems([]);
    setSelectedId(null);
  }, []);

  return {
    items,
    setItems,
    selectedId: selected?.id ?? null,
    select: setSelectedId,
    selected,
    reading: readingCount > 0,
    dragging,
    pickFiles,
    pickFolder,
    addPaths,
    remove,
    clear,
  };
}

export function useBatchImageList<T extends BatchListItem>(options: {
  active: boolean;
  locked: boolean;
  source: ImageSource<T>;
  extensions: readonly string[];
  emptyFolder: string;
}) {
  const { t } = useI18n();
  return useImageList<T>({
    active: options.active,
    locked: options.locked,
    source: options.source,
    dialog: { title: t("dialog.openTitle"), filterName: t("dialog.imageFilter"), extensions: options.extensions, folderTitle: t("dialog.folderTitle") },
    texts: {
      added: (count) => t("compress.toast.added", { count }),
      emptyFolder: options.emptyFolder,
      openFailed: t("toast.openFailed"),
    },
  });
}
