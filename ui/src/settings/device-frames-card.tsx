// Settings, Appearance: the device-frame cache of the mockup screen, its catalog version, how many
// frames are stored and their size, with a forced catalog check, the folder, and clearing it.
import { FolderOpen, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "@/components/button";
import { toast } from "@/components/toast";
import { useI18n } from "@/i18n/i18n-provider";
import { errorText, isDesktop } from "@/ipc/bridge";
import { mockupClearCache, mockupGetCatalog, mockupOpenCacheDir, mockupSyncCatalog, type MockupCatalog } from "@/ipc/commands/mockup";
import { formatBytes } from "@/lib/format";

export interface DeviceFramesCache {
  /** The catalog last received; null until the first answer. */
  catalog: MockupCatalog | null;
  syncing: boolean;
  clearing: boolean;
  checkUpdates(): Promise<void>;
  openFolder(): Promise<void>;
  clear(): Promise<void>;
}

/** The catalog's own version label, "" when the manifest carries none. */
function manifestVersion(catalog: MockupCatalog): string {
  const version = catalog.manifest.manifestVersion;
  return typeof version === "string" ? version : "";
}

/**
 * The card's state. It lives with the dialog rather than the card, so that switching sections
 * neither forgets the catalog nor re-enables a button whose command still runs; each opening of
 * the dialog asks for the catalog again.
 */
export function useDeviceFramesCache(open: boolean): DeviceFramesCache {
  const { t } = useI18n();
  const tr = useRef(t);
  tr.current = t;
  const [catalog, setCatalog] = useState<MockupCatalog | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [clearing, setClearing] = useState(false);

  // A failed read keeps what the card showed before.
  const reload = useCallback(async () => {
    try {
      setCatalog(await mockupGetCatalog());
    } catch (error) {
      toast.error(errorText(error));
    }
  }, []);

  // The card exists only inside the desktop host, so only there is there anything to ask.
  useEffect(() => {
    if (open && isDesktop()) void reload();
  }, [open, reload]);

  const checkUpdates = useCallback(async () => {
    setSyncing(true);
    try {
      const result = await mockupSyncCatalog(true);
      setCatalog(result.catalog);
      if (result.status === "updated") {
        toast.success(tr.current("settings.frames.toast.updated", { version: result.manifestVersion }));
      } else if (result.status === "notModified") {
        toast.info(tr.current("settings.frames.toast.upToDate"));
      } else if (result.error) {
        toast.error(result.error);
      }
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setSyncing(false);
    }
  }, []);

  // Nothing is shown either way: the file manager opening is the answer.
  const openFolder = useCallback(async () => {
    try {
      await mockupOpenCacheDir();
    } catch {
      // Silent by design.
    }
  }, []);

  const clear = useCallback(async () => {
    setClearing(true);
    try {
      const result = await mockupClearCache(false);
      await reload();
      toast.success(tr.current("settings.frames.toast.cleared", { size: formatBytes(result.freedBytes) }));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setClearing(false);
    }
  }, [reload]);

  return { catalog, syncing, clearing, checkUpdates, openFolder, clear };
}

export function DeviceFramesCard({ cache }: { cache: DeviceFramesCache }) {
  const { t } = useI18n();
  const { catalog, syncing, clearing } = cache;
  const summary = catalog
    ? t("settings.frames.summary", {
        version: manifestVersion(catalog),
        count: catalog.cachedVariantKeys.length,
        size: formatBytes(catalog.cacheBytes),
      })
    : t("settings.frames.empty");
  const canClear = !clearing && catalog !== null && catalog.cacheBytes > 0;

  return (
    <section data-slot="device-frames-card" aria-labelledby="device-frames-title" className="flex flex-col gap-2.5 rounded-lg border border-border bg-card px-3.5 py-3">
      <div className="flex flex-col gap-0.5">
        <h4 id="device-frames-title" className="text-[12.5px] font-medium">
          {t("settings.frames.title")}
        </h4>
        <p data-testid="device-frames-summary" className="font-mono text-[10.5px] text-muted-foreground">
          {summary}
        </p>
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        <Button size="xs" variant="outline" disabled={syncing} onClick={() => void cache.checkUpdates()}>
          <RefreshCw className={syncing ? "size-3 animate-spin" : "size-3"} aria-hidden="true" />
          {t("settings.frames.checkUpdates")}
        </Button>
        <Button size="xs" variant="outline" onClick={() => void cache.openFolder()}>
          <FolderOpen className="size-3" aria-hidden="true" />
          {t("settings.frames.openFolder")}
        </Button>
        <Button size="xs" variant="outline" disabled={!canClear} onClick={() => void cache.clear()}>
          <Trash2 className="size-3" aria-hidden="true" />
          {t("settings.frames.clear")}
        </Button>
      </div>
    </section>
  );
}
