// The Screen Mockup screen: screenshots dropped or opened go into device slots (a catalog frame, a
// drawn browser window or no frame) arranged on a canvas, previewed live on the stage and exported
// beside the screenshot or copied. The catalog is read when the screen first shows and kept
// current; device pictures are fetched as they are needed. Everything lives in memory for the
// screen's life. Rules: mockup-logic.ts and mockup-devices.ts; parts: the device bar, the panel and
// the stage beside this file.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Eraser, ImagePlus, RotateCcw } from "lucide-react";
import type { WorkspaceProps } from "@/app/workspaces";
import { MonitorSmartphoneIcon } from "@/components/animated-icons";
import { Button } from "@/components/button";
import { toast } from "@/components/toast";
import { useI18n } from "@/i18n/i18n-provider";
import { toAssetUrl } from "@/ipc/asset-url";
import { errorText, isDesktop } from "@/ipc/bridge";
import type { JsonObject } from "@/ipc/commands/call";
import { probeImages } from "@/ipc/commands/files";
import { mockupCopy, mockupExport, mockupGetCatalog, mockupSyncCatalog, type MockupCatalog } from "@/ipc/commands/mockup";
import { pickFolder, pickImage } from "@/ipc/dialogs";
import { onMockupCatalogUpdated } from "@/ipc/events";
import { formatBytes } from "@/lib/format";
import { basename } from "@/lib/paths";
import { formatShortcut } from "@/lib/platform";
import { pickBrowserFiles, readBrowserFiles } from "../batch/browser-files";
import { useFileDrops } from "../batch/use-file-drops";
import { isTextField } from "../batch/use-workspace-keys";
import { BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone, HeaderButton } from "../batch/workspace-chrome";
import { toastWritten, useStageWindowKeys } from "../stage/stage-chrome";
import { DeviceBar } from "./mockup-device-bar";
import { findDeviceAndVariant, manifestOf, rasterFramesAvailable, variantKey } from "./mockup-devices";
import {
  activeSlot, addScreenshots, applyScreenshotLook, buildCopyRequest, buildExportRequest, chooseCategory, chooseDevice, clearSlots, initialWorkspaceState,
  isMockupFile, reconcileSlotDevices, resetWorkspace, screenshotItem, transparencyLookOf,
  type MockupWorkspaceState, type ScreenshotItem,
} from "./mockup-logic";
import { MockupPanel, type Update } from "./mockup-panel";
import { MockupStage } from "./mockup-stage";
import { MOCKUP_EXTENSIONS, type DeviceCategory, type MockupDeviceSelection } from "./mockup-tables";
import { useDeviceAssets } from "./use-device-assets";

const TOOL_ID = "mockup";
const EXPORT_TOAST_MS = 5000;
const COPY_TOAST_MS = 1800;
const ACCEPT = MOCKUP_EXTENSIONS.map((e) => `.${e}`).join(",");

let itemCount = 0;
const nextItemId = () => `shot-${(itemCount += 1)}`;

/** The 32 × 32 look at a loaded screenshot: whether its corners or its margin are see-through. */
async function readTransparencyLook(src: string) {
  const image = new Image();
  image.crossOrigin = "anonymous";
  await new Promise<void>((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error("unreadable"));
    image.src = src;
  });
  const canvas = document.createElement("canvas");
  canvas.width = 32;
  canvas.height = 32;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) return null;
  ctx.drawImage(image, 0, 0, 32, 32);
  return transparencyLookOf(ctx.getImageData(0, 0, 32, 32).data);
}

/** What a slot count takes from a drop: one file for a named slot or a single slot, else one per slot. */
const filesTaken = (state: MockupWorkspaceState, named: string | null) => (named || state.slots.length <= 1 ? 1 : state.slots.length);

export function MockupWorkspace({ active }: WorkspaceProps) {
  const { t } = useI18n();
  const desktop = isDesktop();
  const [state, setState] = useState<MockupWorkspaceState>(initialWorkspaceState);
  const [catalog, setCatalog] = useState<MockupCatalog | null>(null);
  const manifest = useMemo(() => manifestOf(catalog), [catalog]);
  const assets = useDeviceAssets(t);
  const [syncing, setSyncing] = useState(false);
  const [busy, setBusy] = useState<"export" | "copy" | null>(null);
  const [holding, setHolding] = useState(false);

  const latest = useRef({ t, state, manifest, busy });
  latest.current = { t, state, manifest, busy };
  const update: Update = useCallback((change) => setState((s) => change(s)), []);

  // ---- the catalog ----
  const { setCached } = assets;
  const takeCatalog = useCallback(
    (next: MockupCatalog) => {
      setCatalog(next);
      setCached(next.cachedVariantKeys ?? []);
    },
    [setCached],
  );
  const refetchCatalog = useCallback(() => {
    mockupGetCatalog().then(takeCatalog, (error: unknown) => console.warn("mockup catalog", errorText(error)));
  }, [takeCatalog]);

  const started = useRef(false);
  useEffect(() => {
    if (!active || started.current) return;
    started.current = true;
    void (async () => {
      try {
        takeCatalog(await mockupGetCatalog());
      } catch (error) {
        console.warn("mockup catalog", errorText(error));
        return;
      }
      if (!isDesktop()) return;
      // The quiet check for a newer catalog; its failures are not the user's concern.
      mockupSyncCatalog(false).then((reply) => takeCatalog(reply.catalog), () => undefined);
    })();
  }, [active, takeCatalog]);

  // A new catalog stored by any sync (this screen's or the settings') is read again, for the screen's life.
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    let end: (() => void) | undefined;
    void onMockupCatalogUpdated(refetchCatalog).then((unlisten) => {
      if (live) end = unlisten;
      else unlisten();
    });
    return () => {
      live = false;
      end?.();
    };
  }, [refetchCatalog]);

  const syncNow = useCallback(async () => {
    const tr = latest.current.t;
    setSyncing(true);
    try {
      const reply = await mockupSyncCatalog(true);
      takeCatalog(reply.catalog);
      if (reply.status === "updated") toast.success(tr("mockup.sync.updated", { version: reply.manifestVersion }));
      else if (reply.status === "notModified") toast.info(tr("mockup.sync.upToDate"));
      else if (reply.error) toast.error(reply.error);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setSyncing(false);
    }
  }, [takeCatalog]);

  // A slot whose variant left the catalog takes the one the preview shows.
  useEffect(() => setState((s) => reconcileSlotDevices(s, manifest)), [manifest, state.slots]);

  // Each raster device on the canvas needs its frame and mask.
  const { ensureFrame, frames } = assets;
  const framesAvailable = rasterFramesAvailable(manifest);
  const neededKeys = state.slots
    .map((s) => (s.device.kind === "raster" ? findDeviceAndVariant(manifest, s.device.deviceId, s.device.variantId) : null))
    .filter((f) => f !== null)
    .map((f) => variantKey(f.device.id, f.variant.id));
  const neededKey = neededKeys.join("|");
  useEffect(() => {
    for (const key of neededKey ? neededKey.split("|") : []) {
      if (frames[key] || (!framesAvailable && !assets.cached.has(key))) continue;
      const [deviceId, variantId] = [key.slice(0, key.indexOf("/")), key.slice(key.indexOf("/") + 1)];
      const found = findDeviceAndVariant(manifest, deviceId, variantId);
      if (found) ensureFrame(found.device.id, found.variant);
    }
    // Asked again only when the need changes: a failure waits for the next choice.
  }, [neededKey, framesAvailable]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- screenshots ----
  const lookAt = useCallback((item: ScreenshotItem) => {
    readTransparencyLook(item.previewSrc).then(
      (look) => look && setState((s) => applyScreenshotLook(s, item.id, look)),
      () => undefined,
    );
  }, []);

  const addItems = useCallback(
    (items: ScreenshotItem[], named: string | null) => {
      if (items.length === 0) return;
      setState((s) => addScreenshots(s, latest.current.manifest, items, named));
      for (const item of items) lookAt(item);
    },
    [lookAt],
  );

  const addPaths = useCallback(
    async (paths: readonly string[], named: string | null) => {
      const accepted = paths.filter((p) => isMockupFile(basename(p))).slice(0, filesTaken(latest.current.state, named));
      if (accepted.length === 0) return;
      try {
        const probed = await probeImages(accepted);
        const items: ScreenshotItem[] = [];
        for (const info of probed) {
          if (info.error) {
            toast.error(info.error);
            continue;
          }
          items.push(
            screenshotItem({
              id: nextItemId(),
              name: info.name || basename(info.path),
              path: info.path,
              previewSrc: toAssetUrl(info.path),
              sizeBytes: info.sizeBytes,
              width: info.width || null,
              height: info.height || null,
            }),
          );
        }
        addItems(items, named);
      } catch (error) {
        toast.error(errorText(error));
      }
    },
    [addItems],
  );

  const openFor = useCallback(
    async (named: string | null) => {
      const tr = latest.current.t;
      if (!isDesktop()) {
        const files = await pickBrowserFiles(ACCEPT);
        const read = await readBrowserFiles(files.filter((f) => isMockupFile(f.name)).slice(0, 1));
        const items: ScreenshotItem[] = [];
        for (const file of read) {
          if (!file.width || !file.height) {
            toast.error(tr("mockup.error.readFailed"));
            continue;
          }
          items.push(screenshotItem({ id: nextItemId(), name: file.name, path: null, previewSrc: file.src, sizeBytes: file.sizeBytes, width: file.width, height: file.height }));
        }
        addItems(items, named);
        return;
      }
      try {
        const path = await pickImage({ title: tr("mockup.dialog.title"), filterName: tr("mockup.dialog.filter"), extensions: [...MOCKUP_EXTENSIONS] });
        if (path) await addPaths([path], named);
      } catch (error) {
        toast.error(errorText(error));
      }
    },
    [addItems, addPaths],
  );

  /** Ctrl+O and the header: the selected slot, else the first empty one, else the first. */
  const openForSelected = useCallback(() => {
    const s = latest.current.state;
    const slot = s.slots.find((x) => x.id === s.selectedSlotId) ?? s.slots.find((x) => !x.item) ?? s.slots[0];
    void openFor(slot?.id ?? null);
  }, [openFor]);

  const dragging = useFileDrops(active, (paths) => void addPaths(paths, null));

  // ---- device choices ----
  const slot = activeSlot(state);
  const chooseDeviceFor = useCallback(
    (device: MockupDeviceSelection) => setState((s) => {
      const target = activeSlot(s);
      return target ? chooseDevice(s, latest.current.manifest, target.id, device) : s;
    }),
    [],
  );
  const chooseCategoryFor = useCallback(
    (category: DeviceCategory) => setState((s) => {
      const target = activeSlot(s);
      return target ? chooseCategory(s, latest.current.manifest, target.id, category) : s;
    }),
    [],
  );

  // ---- export and copy ----
  const runExport = useCallback(async () => {
    const { state: s, busy: running, t: tr } = latest.current;
    if (running === "export") return;
    const outcome = buildExportRequest(s);
    if (!outcome) return;
    if (outcome.kind === "missing") {
      setState(outcome.state);
      toast.info(tr("mockup.error.missingScreenshot"));
      return;
    }
    setBusy("export");
    try {
      const reply = await mockupExport(outcome.request as unknown as JsonObject);
      const output = typeof reply.output === "string" ? reply.output : outcome.request.output;
      const width = Number(reply.width) || 0;
      const height = Number(reply.height) || 0;
      const bytes = Number(reply.bytesOut) || 0;
      toastWritten(tr("mockup.toast.exported", { width, height, size: formatBytes(bytes) }), {
        durationMs: EXPORT_TOAST_MS,
        output,
        revealLabel: tr("mockup.toast.reveal"),
      });
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(null);
    }
  }, []);

  const runCopy = useCallback(async () => {
    const { state: s, busy: running, t: tr } = latest.current;
    if (running === "copy") return;
    const outcome = buildCopyRequest(s);
    if (!outcome) return;
    if (outcome.kind === "missing") {
      setState(outcome.state);
      toast.info(tr("mockup.error.missingScreenshot"));
      return;
    }
    setBusy("copy");
    try {
      await mockupCopy(outcome.request as unknown as JsonObject);
      toast.success(tr("mockup.toast.copied"), { duration: COPY_TOAST_MS });
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(null);
    }
  }, []);

  const chooseFolder = useCallback(async () => {
    try {
      const folder = await pickFolder(latest.current.t("mockup.dialog.folder"));
      if (folder) setState((s) => ({ ...s, outputFolder: folder, saveMode: "folder" }));
    } catch (error) {
      toast.error(errorText(error));
    }
  }, []);

  const chooseBackgroundImage = useCallback(async (target: "canvas" | "screen") => {
    const tr = latest.current.t;
    try {
      const path = await pickImage({ title: tr("mockup.dialog.title"), filterName: tr("mockup.dialog.filter"), extensions: [...MOCKUP_EXTENSIONS] });
      if (!path) return;
      setState((s) => {
        if (target === "canvas") return { ...s, background: { ...s.background, mode: "image", imagePath: path } };
        const acting = activeSlot(s);
        if (!acting) return s;
        return {
          ...s,
          slots: s.slots.map((x) => (x.id === acting.id ? { ...x, screenBgSource: "custom", screenBackground: { ...x.screenBackground, mode: "image", imagePath: path } } : x)),
        };
      });
    } catch (error) {
      toast.error(errorText(error));
    }
  }, []);

  // ---- keys (while shown) ----
  useStageWindowKeys(active, {
    onKeyDown: (event, field) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      const key = event.key.toLowerCase();
      if (key === "o") {
        event.preventDefault();
        openForSelected();
      } else if (key === "enter") {
        event.preventDefault();
        void runExport();
      } else if (key === "c") {
        // Copying text stays the page's.
        if (field || isTextField(document.activeElement) || (window.getSelection()?.toString() ?? "") !== "") return;
        event.preventDefault();
        void runCopy();
      }
    },
  });

  // ---- display ----
  const hasSlots = state.slots.length > 0;
  const headerActions: ReactNode = hasSlots ? (
    <>
      <HeaderButton variant="outline" icon={<ImagePlus className="size-3.5" aria-hidden="true" />} label={slot && !slot.item ? t("mockup.header.add") : t("mockup.header.replace")} onClick={openForSelected} />
      <HeaderButton variant="ghost" icon={<RotateCcw className="size-3.5" aria-hidden="true" />} label={t("mockup.header.reset")} onClick={() => setState((s) => resetWorkspace(s, latest.current.manifest))} />
      <HeaderButton
        variant="ghost"
        icon={<Eraser className="size-3.5" aria-hidden="true" />}
        label={t("mockup.header.clear")}
        disabled={busy === "export"}
        onClick={() => setState(clearSlots)}
      />
    </>
  ) : null;

  const frameNotch = useCallback((key: string) => ({ loaded: Boolean(frames[key]), detectedTopInset: frames[key]?.detectedTopInset ?? null }), [frames]);

  return (
    <BatchWorkspaceSection toolId={TOOL_ID} label={t("tool.mockup.label")} active={active}>
      <BatchHeader icon={MonitorSmartphoneIcon} title={t("tool.mockup.label")} actions={headerActions} />
      <div className="flex min-h-0 flex-1">
        <div className="relative flex min-w-0 flex-1 flex-col">
          {hasSlots ? (
            <>
              <DeviceBar
                manifest={manifest}
                hasCatalog={catalog !== null}
                slot={slot}
                assets={assets}
                syncing={syncing}
                onCategory={chooseCategoryFor}
                onDevice={chooseDeviceFor}
                onSync={() => void syncNow()}
              />
              <MockupStage
                state={state}
                manifest={manifest}
                assets={assets}
                interacting={holding}
                update={update}
                onOpenSlot={(id) => void openFor(id)}
              />
            </>
          ) : (
            <EmptyDropZone
              icon={MonitorSmartphoneIcon}
              title={t("mockup.empty.title")}
              hint={t("mockup.empty.hint")}
              formats={t("mockup.empty.formats")}
              actions={
                <Button onClick={() => void openFor(null)}>
                  <ImagePlus className="size-4" aria-hidden="true" />
                  {t("mockup.open")}
                </Button>
              }
              note={formatShortcut("O")}
            />
          )}
          <DropOverlay visible={dragging && active} title={hasSlots ? t("mockup.drop.replace") : t("mockup.drop.title")} hint={t("mockup.empty.formats")} />
        </div>
        {hasSlots ? (
          <MockupPanel
            state={state}
            manifest={manifest}
            frameNotch={frameNotch}
            desktop={desktop}
            busy={busy}
            update={update}
            onExport={() => void runExport()}
            onCopy={() => void runCopy()}
            onChooseFolder={() => void chooseFolder()}
            onChooseImage={(target) => void chooseBackgroundImage(target)}
            onHolding={setHolding}
          />
        ) : null}
      </div>
    </BatchWorkspaceSection>
  );
}
