// Layout choices of the list screens, remembered in local storage; anything unreadable is the default.
import { readStored, writeStored } from "./storage";

export interface LayoutChoice<T extends string> {
  key: string;
  values: readonly T[];
  fallback: T;
}

export const COMPRESS_LAYOUT: LayoutChoice<"compare" | "grid" | "list"> = {
  key: "morvane-compress-layout", values: ["compare", "grid", "list"], fallback: "compare",
};
export const CONVERT_LAYOUT: LayoutChoice<"grid" | "list"> = {
  key: "morvane-convert-layout", values: ["grid", "list"], fallback: "grid",
};
export const WATERMARK_LAYOUT: LayoutChoice<"single" | "grid" | "list"> = {
  key: "morvane-watermark-layout-v2", values: ["single", "grid", "list"], fallback: "single",
};

export function readLayoutChoice<T extends string>(choice: LayoutChoice<T>): T {
  const stored = readStored(choice.key);
  return (choice.values as readonly string[]).includes(stored ?? "") ? (stored as T) : choice.fallback;
}

export function writeLayoutChoice<T extends string>(choice: LayoutChoice<T>, value: T): void {
  writeStored(choice.key, value);
}
