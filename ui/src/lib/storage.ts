// Local-storage access that never throws: a page without storage (or with it full) runs on defaults.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Full or unavailable storage: the choice simply is not remembered.
  }
}
