// How sizes, dimensions, size changes and colours are written on screen, the same on every screen.

const MINUS = "\u2212";

function scaled(value: number): string {
  return value < 10 ? value.toFixed(1) : String(Math.round(value));
}

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || !(bytes > 0)) return "—";
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${scaled(kb)} KB`;
  return `${scaled(kb / 1024)} MB`;
}

export function formatDimensions(width: number, height: number): string {
  return `${width} × ${height}`;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

export interface SizeChange {
  kind: "unchanged" | "smaller" | "larger";
  percent: number;
  label: string;
}

export function describeSizeChange(before: number, after: number): SizeChange {
  if (!(before > 0) || before === after) return { kind: "unchanged", percent: 0, label: "0%" };
  const percent = Math.round((Math.abs(before - after) / before) * 100);
  const smaller = after < before;
  const sign = smaller ? MINUS : "+";
  return {
    kind: smaller ? "smaller" : "larger",
    percent,
    label: percent === 0 ? `${sign}<1%` : `${sign}${percent}%`,
  };
}

/** "#RRGGBB" in upper case for a three- or six-digit hex colour, else null. */
export function normalizeHexColor(text: string): string | null {
  let hex = text.trim();
  if (hex.startsWith("#")) hex = hex.slice(1);
  if (/^[0-9a-f]{6}$/i.test(hex)) return `#${hex.toUpperCase()}`;
  if (/^[0-9a-f]{3}$/i.test(hex)) {
    return `#${[...hex].map((c) => c + c).join("").toUpperCase()}`;
  }
  return null;
}
