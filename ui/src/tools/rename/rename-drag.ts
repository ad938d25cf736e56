// The geometry of reordering the rename list by dragging a row: when a press becomes a drag, which
// row boundary a drop lands on, how fast the list scrolls near its edges and where the floating
// label goes. Pure, so the pointer handling in the workspace stays thin.

/// A press turns into a drag only after this much movement, so a click never reorders.
export const DRAG_THRESHOLD_PX = 4;
/// The band at the list's top and bottom edges in which the list scrolls while dragging.
export const EDGE_BAND_PX = 36;
export const MAX_SCROLL_STEP_PX = 10;
/// The floating label sits this far right of the pointer, and never closer to the window's right
/// edge than LABEL_ROOM_PX, so it stays readable.
export const LABEL_OFFSET_PX = 14;
export const LABEL_ROOM_PX = 220;

export type RowBox = { top: number; height: number };
export type DropPlace = { row: number; side: "above" | "below"; boundary: number };

export function dragHasStarted(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
}

/// The row boundary nearest the pointer: the row under the pointer (the first or last when the
/// pointer is beyond them), above it when the pointer is over its upper half. `boundary` counts
/// the rows before the drop place (0 to the number of rows). Null without rows.
export function dropPlace(pointerY: number, rows: readonly RowBox[]): DropPlace | null {
  if (rows.length === 0) return null;
  let row = rows.length - 1;
  for (let i = 0; i < rows.length; i++) {
    if (pointerY < rows[i].top + rows[i].height) {
      row = i;
      break;
    }
  }
  const box = rows[row];
  const above = pointerY < box.top + box.height / 2;
  return { row, side: above ? "above" : "below", boundary: above ? row : row + 1 };
}

/// Where the item at `from` ends up when dropped at `boundary`: the list without it, with it put
/// back before the row that followed the boundary.
export function moveToBoundary<T>(items: readonly T[], from: number, boundary: number): T[] {
  const list = [...items];
  if (from < 0 || from >= list.length) return list;
  const bound = Math.max(0, Math.min(list.length, boundary));
  const to = bound > from ? bound - 1 : bound;
  if (to === from) return list;
  const [moved] = list.splice(from, 1);
  list.splice(to, 0, moved);
  return list;
}

/// Pixels to scroll the list this frame: up to MAX_SCROLL_STEP_PX, in proportion to how deep the
/// pointer is in the edge band (full speed beyond the edge); negative scrolls up.
export function autoScrollStep(pointerY: number, listTop: number, listBottom: number): number {
  const band = Math.min(EDGE_BAND_PX, (listBottom - listTop) / 2);
  if (band <= 0) return 0;
  if (pointerY < listTop + band) return -MAX_SCROLL_STEP_PX * Math.min(1, (listTop + band - pointerY) / band);
  if (pointerY > listBottom - band) return MAX_SCROLL_STEP_PX * Math.min(1, (pointerY - (listBottom - band)) / band);
  return 0;
}

/// The left edge of the floating drag label.
export function dragLabelLeft(pointerX: number, windowWidth: number): number {
  return Math.min(pointerX + LABEL_OFFSET_PX, windowWidth - LABEL_ROOM_PX);
}
