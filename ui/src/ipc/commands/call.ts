// How a command binding behaves: inside the desktop host it sends its arguments and hands back the
// reply or the error text unchanged; outside it gives a fixed value or refuses with a fixed text,
// without contacting anything.
import { invokeCommand, isDesktop } from "../bridge";

/** A JSON object from the back end whose shape the screen that uses it defines. */
export type JsonObject = { [key: string]: unknown };

export function call<T>(cmd: string, args: Record<string, unknown>, outsideHost: () => T): Promise<T> {
  if (!isDesktop()) {
    try {
      return Promise.resolve(outsideHost());
    } catch (error) {
      return Promise.reject(error);
    }
  }
  return invokeCommand<T>(cmd, args);
}

/** The outside-host behaviour of a binding that only the desktop app can run. */
export function desktopOnly(text: string): () => never {
  return () => {
    throw new Error(text);
  };
}

/** For calls whose failure must not disturb the caller: logged, then resolved with `fallback`. */
export async function quietly<T>(work: Promise<T>, warning: string | null, fallback: T): Promise<T> {
  try {
    return await work;
  } catch (error) {
    if (warning) console.warn(warning, error);
    return fallback;
  }
}
