// Work that the first screen does not show waits until that screen has painted: a frame callback
// runs just before the paint, and a task queued from it runs just after.
import { useEffect, useState } from "react";

let painted = false;
const waiting: (() => void)[] = [];
let scheduled = false;

/** Runs `task` once the page has painted its first frame with the interface (at once after that). */
export function afterFirstPaint(task: () => void): void {
  if (painted) {
    task();
    return;
  }
  waiting.push(task);
  if (scheduled) return;
  scheduled = true;
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame : (run: () => void) => setTimeout(run, 16);
  frame(() =>
    setTimeout(() => {
      painted = true;
      for (const run of waiting.splice(0)) run();
    }, 0),
  );
}

/** False during the first paint, true from just after it. */
export function useAfterFirstPaint(): boolean {
  const [done, setDone] = useState(painted);
  useEffect(() => {
    if (done) return;
    let live = true;
    afterFirstPaint(() => {
      if (live) setDone(true);
    });
    return () => {
      live = false;
    };
  }, [done]);
  return done;
}
