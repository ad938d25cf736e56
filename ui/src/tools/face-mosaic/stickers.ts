// The built-in sticker pictures: the same PNG files the back end embeds, imported from the
// repository's resources so the screen and the export always show the same artwork.
import { STICKERS } from "./face-mosaic-logic";

const files = import.meta.glob<string>("../../../../resources/stickers/*.png", { eager: true, query: "?url", import: "default" });

const URL_BY_ID = new Map<string, string>(
  Object.entries(files).map(([path, url]) => [path.slice(path.lastIndexOf("/") + 1, -".png".length), url]),
);

/** The address of a built-in sticker's picture; an unknown id shows "smile", as the export does. */
export function stickerUrl(id: string): string | undefined {
  return URL_BY_ID.get(id) ?? URL_BY_ID.get("smile");
}

export const STICKER_IDS = STICKERS.map((sticker) => sticker.id);
