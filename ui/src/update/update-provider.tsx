// The update flow of the whole window (`useUpdates`): a silent check a few seconds after start, the
// offer in the rail, the download with its progress, the install and the restart. The plug-in does
// the work; this keeps the state the dialog and the rail show.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { isDesktop } from "@/ipc/bridge";
import { checkUpdate, closeResource, downloadUpdateBytes, installUpdate, restartApp, type DownloadEvent } from "@/ipc/commands/updater";
import { failureText } from "./release-notes";

export type UpdateStatus = "idle" | "checking" | "upToDate" | "available" | "downloading" | "ready" | "installing" | "error";
export type UpdatePhase = "check" | "download" | "install";

export interface UpdateInfo {
  currentVersion: string;
  version: string;
  date: string | null;
  rawBody: string | null;
}

export interface UpdatesValue {
  status: UpdateStatus;
  updateInfo: UpdateInfo | null;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number;
  error: string | null;
  errorPhase: UpdatePhase | null;
  dialogOpen: boolean;
  setDialogOpen: (open: boolean) => void;
  hasAvailableUpdate: boolean;
  desktop: boolean;
  checkForUpdates: (options?: { silent?: boolean }) => Promise<void>;
  downloadUpdate: () => Promise<void>;
  installAndRestart: () => Promise<void>;
  openUpdateDialog: (options?: { checkIfIdle?: boolean }) => void;
  retry: () => Promise<void>;
}

export const SILENT_CHECK_DELAY_MS = 4_000;
export const CHECK_TIMEOUT_MS = 20_000;
export const PROGRESS_INTERVAL_MS = 60;
export const RUNNING_PERCENT_CAP = 99.9;

const UpdatesContext = createContext<UpdatesValue | null>(null);

interface Progress {
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number;
}

const NO_PROGRESS: Progress = { downloadedBytes: 0, totalBytes: null, percent: 0 };

const BUSY_FOR_CHECK: readonly UpdateStatus[] = ["checking", "downloading", "ready", "installing"];
const BUSY_FOR_DOWNLOAD: readonly UpdateStatus[] = ["downloading", "ready", "installing"];
const OFFERING: readonly UpdateStatus[] = ["available", "downloading", "ready", "installing"];

/** Releases a handle; the plug-in may already have dropped it, which changes nothing here. */
function release(rid: number | null): void {
  if (rid === null) return;
  closeResource(rid).catch(() => {});
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const desktop = isDesktop();
  const [status, setStatusState] = useState<UpdateStatus>("idle");
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  const [error, setError] = useState<string | null>(null);
  const [errorPhase, setErrorPhaseState] = useState<UpdatePhase | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  // Reference copies: the guards read them, so a second click in the same moment sees the first.
  const statusRef = useRef<UpdateStatus>("idle");
  const phaseRef = useRef<UpdatePhase | null>(null);
  const updateRid = useRef<number | null>(null);
  const bytesRid = useRef<number | null>(null);
  // Set once the install succeeded: the bytes are spent, and only the restart is left to repeat.
  const installed = useRef(false);

  const setStatus = useCallback((next: UpdateStatus) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);
  const setFailure = useCallback(
    (text: string | null, phase: UpdatePhase | null) => {
      phaseRef.current = phase;
      setErrorPhaseState(phase);
      setError(text);
      if (phase !== null) setStatus("error");
    },
    [setStatus],
  );

  const dropHandles = useCallback(() => {
    release(updateRid.current);
    release(bytesRid.current);
    updateRid.current = null;
    bytesRid.current = null;
    installed.current = false;
  }, []);

  const checkForUpdates = useCallback(
    async ({ silent = false }: { silent?: boolean } = {}) => {
      if (!desktop || BUSY_FOR_CHECK.includes(statusRef.current)) return;
      setStatus("checking");
      setFailure(null, null);
      try {
        const offer = await checkUpdate(CHECK_TIMEOUT_MS);
        dropHandles();
        if (offer) {
          updateRid.current = offer.rid;
          setUpdateInfo({ currentVersion: offer.currentVersion, version: offer.version, date: offer.date ?? null, rawBody: offer.body ?? null });
          setProgress(NO_PROGRESS);
          setStatus("available");
        } else {
          setUpdateInfo(null);
          setStatus(silent ? "idle" : "upToDate");
        }
      } catch (failure) {
        if (silent) {
          console.warn("silent update check failed", failure);
          setStatus("idle");
        } else {
          setFailure(failureText(failure), "check");
        }
      }
    },
    [desktop, dropHandles, setFailure, setStatus],
  );

  const downloadUpdate = useCallback(async () => {
    const rid = updateRid.current;
    if (!desktop || rid === null || BUSY_FOR_DOWNLOAD.includes(statusRef.current)) return;
    setStatus("downloading");
    setFailure(null, null);
    setProgress(NO_PROGRESS);
    let received = 0;
    let total: number | null = null;
    let lastRefresh = Number.NEGATIVE_INFINITY;
    const refresh = (forced: boolean) => {
      const now = Date.now();
      if (!forced && now - lastRefresh < PROGRESS_INTERVAL_MS) return;
      lastRefresh = now;
      const known = total !== null && total > 0 ? total : null;
      setProgress((previous) => ({
        downloadedBytes: received,
        totalBytes: total,
        percent: known === null ? previous.percent : Math.min(forced ? 100 : RUNNING_PERCENT_CAP, (received / known) * 100),
      }));
    };
    const onEvent = (message: DownloadEvent) => {
      if (message.event === "Started") {
        received = 0;
        const length = message.data?.contentLength;
        total = typeof length === "number" && length > 0 ? length : null;
        refresh(true);
      } else if (message.event === "Progress") {
        const chunk = message.data?.chunkLength;
        if (typeof chunk === "number" && Number.isFinite(chunk) && chunk > 0) received += chunk;
        refresh(false);
      } else if (message.event === "Finished") {
        // A download that ends short of its announced size still counts as finished.
        if (total !== null && received < total) received = total;
        setProgress({ downloadedBytes: received, totalBytes: total, percent: 100 });
      }
    };
    try {
      const bytes = await downloadUpdateBytes(rid, onEvent);
      release(bytesRid.current);
      bytesRid.current = bytes;
      installed.current = false;
      setProgress({ downloadedBytes: received, totalBytes: total, percent: 100 });
      setStatus("ready");
    } catch (failure) {
      setFailure(failureText(failure), "download");
    }
  }, [desktop, setFailure, setStatus]);

  const installAndRestart = useCallback(async () => {
    const rid = updateRid.current;
    const bytes = bytesRid.current;
    if (!desktop || rid === null || statusRef.current === "installing") return;
    if (bytes === null && !installed.current) return;
    setStatus("installing");
    setFailure(null, null);
    try {
      if (!installed.current) {
        await installUpdate(rid, bytes!);
        // The install took the downloaded bytes; the handle is no longer ours to close.
        bytesRid.current = null;
        installed.current = true;
      }
      await restartApp();
    } catch (failure) {
      setFailure(failureText(failure), "install");
    }
  }, [desktop, setFailure, setStatus]);

  const openUpdateDialog = useCallback(
    ({ checkIfIdle = false }: { checkIfIdle?: boolean } = {}) => {
      setDialogOpen(true);
      const current = statusRef.current;
      if (checkIfIdle && (current === "idle" || current === "upToDate" || (current === "error" && phaseRef.current === "check"))) {
        void checkForUpdates();
      }
    },
    [checkForUpdates],
  );

  const retry = useCallback(async () => {
    const phase = phaseRef.current;
    if (phase === "download" && updateRid.current !== null) return downloadUpdate();
    if (phase === "install" && updateRid.current !== null) return installAndRestart();
    return checkForUpdates();
  }, [checkForUpdates, downloadUpdate, installAndRestart]);

  useEffect(() => {
    if (!desktop) return;
    const timer = window.setTimeout(() => void checkForUpdates({ silent: true }), SILENT_CHECK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [desktop, checkForUpdates]);

  // The update handle belongs to the provider: released when it goes away.
  useEffect(
    () => () => {
      release(updateRid.current);
      updateRid.current = null;
    },
    [],
  );

  const hasAvailableUpdate =
    updateInfo !== null && (OFFERING.includes(status) || (status === "error" && (errorPhase === "download" || errorPhase === "install")));

  const value = useMemo<UpdatesValue>(
    () => ({
      status,
      updateInfo,
      ...progress,
      error,
      errorPhase,
      dialogOpen,
      setDialogOpen,
      hasAvailableUpdate,
      desktop,
      checkForUpdates,
      downloadUpdate,
      installAndRestart,
      openUpdateDialog,
      retry,
    }),
    [status, updateInfo, progress, error, errorPhase, dialogOpen, hasAvailableUpdate, desktop, checkForUpdates, downloadUpdate, installAndRestart, openUpdateDialog, retry],
  );
  return <UpdatesContext.Provider value={value}>{children}</UpdatesContext.Provider>;
}

export function useUpdates(): UpdatesValue {
  const value = useContext(UpdatesContext);
  if (!value) throw new Error("useUpdates must be used within UpdateProvider");
  return value;
}
