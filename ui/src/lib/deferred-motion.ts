// The animation library is not part of the first screen: the frame draws its icons and rail rows as
// they rest until the library has arrived (it is asked for once the first screen has painted) and
// then switches to the animated forms, which look the same at rest.
import { useSyncExternalStore } from "react";

export type MotionModule = typeof import("motion/react");

let loaded: MotionModule | null = null;
let pending: Promise<MotionModule> | null = null;
const listeners = new Set<() => void>();

/** Loads the library once; every caller gets the same module. */
export function loadMotion(): Promise<MotionModule> {
  pending ??= import("motion/react").then(
    (module) => {
      loaded = module;
      for (const listener of [...listeners]) listener();
      return module;
    },
    (error: unknown) => {
      // A failed fetch may be tried again by the next caller; until then everything stays still.
      pending = null;
      throw error;
    },
  );
  return pending;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The library once it has loaded, else null (the still forms are shown). */
export function useMotion(): MotionModule | null {
  return useSyncExternalStore(subscribe, () => loaded, () => loaded);
}
