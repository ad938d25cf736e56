// Files dragged onto the window arrive as paths from the host (the page never sees the files).
import { isDesktop, listenEvent, noopUnlisten, type Unlisten } from "./bridge";
import { isSupportedImagePath } from "@/lib/paths";

export interface FileDropHandlers {
  onEnter?: () => void;
  onDrop: (paths: string[]) => void;
  onLeave?: () => void;
}

interface PathsPayload {
  paths?: unknown;
}

const pathsOf = (payload: PathsPayload | null): string[] =>
  Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === "string") : [];

async function subscribeDrops(handlers: FileDropHandlers, filter: ((path: string) => boolean) | null, name: string): Promise<Unlisten> {
  if (!isDesktop()) return noopUnlisten;
  const unlistens: Unlisten[] = [];
  try {
    unlistens.push(
      await listenEvent<PathsPayload | null>("host://drag-enter", (payload) => {
        if (pathsOf(payload).length > 0) handlers.onEnter?.();
      }),
      await listenEvent<PathsPayload | null>("host://drag-drop", (payload) => {
        const all = pathsOf(payload);
        const paths = filter ? all.filter(filter) : all;
        if (paths.length > 0) handlers.onDrop(paths);
        else handlers.onLeave?.();
      }),
      await listenEvent("host://drag-leave", () => handlers.onLeave?.()),
    );
  } catch (error) {
    for (const unlisten of unlistens) unlisten();
    console.warn(`${name} listener failed`, error);
    return noopUnlisten;
  }
  return () => {
    for (const unlisten of unlistens) unlisten();
  };
}

/** Drops of supported images only: a drop with none of them counts as leaving. */
export const onFileDrop = (handlers: FileDropHandlers) => subscribeDrops(handlers, isSupportedImagePath, "drag & drop");

/** Drops of any files and folders (batch rename). */
export const onRawFileDrop = (handlers: FileDropHandlers) => subscribeDrops(handlers, null, "raw drag & drop");
