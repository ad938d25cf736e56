// Bindings of the self-updater and process plug-ins. Only the desktop host updates itself: outside
// it every call refuses with the same text, and the update screens do not call them there.
import { invokeCommand, isDesktop, openChannel } from "../bridge";

/** The plug-in's description of a found update; `rid` is the handle the later calls name. */
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

/** One message of the download's channel. */
export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

const OUTSIDE_HOST = "App updates are only available in the desktop app.";

function desktopCall<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  if (!isDesktop()) return Promise.reject(new Error(OUTSIDE_HOST));
  return invokeCommand<T>(cmd, args);
}

/** Null when the running version is current. */
export const checkUpdate = (timeoutMs: number) => desktopCall<UpdateOffer | null>("plugin:updater|check", { timeout: timeoutMs });

/** Downloads the offered update, reporting on `onEvent`; resolves with the handle of the bytes. */
export async function downloadUpdateBytes(rid: number, onEvent: (event: DownloadEvent) => void): Promise<number> {
  if (!isDesktop()) throw new Error(OUTSIDE_HOST);
  const channel = openChannel<DownloadEvent>(onEvent);
  try {
    return await invokeCommand<number>("plugin:updater|download", { rid, onEvent: channel });
  } finally {
    channel.close();
  }
}

export const installUpdate = (updateRid: number, bytesRid: number) =>
  desktopCall<void>("plugin:updater|install", { updateRid, bytesRid, restartAfterInstall: true });

/** Releases an update or bytes handle. */
export const closeResource = (rid: number) => desktopCall<void>("plugin:resources|close", { rid });

export const restartApp = () => desktopCall<void>("plugin:process|restart", {});
