// Translations for "pt"; until they are written every key falls back to English.
import type { Dictionary } from "./en";

export const pt: Dictionary = {};
