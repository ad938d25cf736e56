// Results of superseded work are dropped, not shown: each independent piece of work holds an
// AbortController, renewed when its inputs change, and awaits its requests through `unlessAborted`.

export class AbortedError extends Error {
  override name = "AbortError";
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

/** Settles like `work`, unless `signal` aborts first: then rejects with an AbortError. */
export function unlessAborted<T>(signal: AbortSignal, work: Promise<T>): Promise<T> {
  if (signal.aborted) return Promise.reject(new AbortedError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new AbortedError());
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        if (signal.aborted) reject(new AbortedError());
        else resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(signal.aborted ? new AbortedError() : error);
      },
    );
  });
}
