// What the browser preview shows in place of the host's catalogs. The real entries come with the
// model catalog and the device-frame snapshot under resources/, which these copies will then import.
import type { ModelEntry } from "./commands/models";
import type { JsonObject } from "./commands/call";

export const BROWSER_MODEL_CATALOG: readonly ModelEntry[] = [];

export const BROWSER_DEVICE_SNAPSHOT: JsonObject = { manifestVersion: 0, devices: [] };
