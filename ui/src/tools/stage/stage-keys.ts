// The keys the photo screens share, ignored while typing in a field: with Ctrl (Cmd on macOS)
// undo and redo, zoom in, out and back to fit, export, copy and, where a screen takes it, open;
// the brackets change the brush size. Each screen adds its own plain keys (tools, Enter...).
export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
}

/** Where the key went: typing in a text field keeps every key for the field. */
export type KeyTargetKind = "field" | "other";

export type StageKeyAction =
  | { kind: "radius"; delta: number }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "open" }
  | { kind: "export" }
  | { kind: "copy" }
  | { kind: "zoom"; factor: number }
  | { kind: "zoomReset" };

/** The key as the tables name it: one character in lower case, a named key as it is. */
export const keyName = (event: KeyInput) => (event.key.length === 1 ? event.key.toLowerCase() : event.key);

/**
 * The shared meaning of a key: `{ action }` (null: a modified key that does nothing) when the key
 * is one of the shared ones or carries Ctrl, Cmd or Alt, else null and the screen reads it as a
 * plain key.
 */
export function stageKeyAction(event: KeyInput, options: { radiusStep: number; open?: boolean }): { action: StageKeyAction | null } | null {
  const key = keyName(event);
  const command = event.ctrlKey || event.metaKey;
  if (command && !event.altKey) {
    if (key === "z") return { action: { kind: event.shiftKey ? "redo" : "undo" } };
    if (key === "+" || key === "=") return { action: { kind: "zoom", factor: 1.25 } };
    if (key === "-") return { action: { kind: "zoom", factor: 0.8 } };
    if (key === "0") return { action: { kind: "zoomReset" } };
    if (event.shiftKey || event.repeat) return { action: null };
    if (key === "Enter") return { action: { kind: "export" } };
    if (key === "c") return { action: { kind: "copy" } };
    if (key === "o" && options.open) return { action: { kind: "open" } };
    return { action: null };
  }
  // Brackets may come with AltGr (Ctrl+Alt on Windows) on layouts that have them on a third level.
  if ((key === "[" || key === "]") && !event.metaKey && (!event.ctrlKey || event.altKey)) {
    return { action: { kind: "radius", delta: key === "[" ? -options.radiusStep : options.radiusStep } };
  }
  if (command || event.altKey) return { action: null };
  return null;
}
