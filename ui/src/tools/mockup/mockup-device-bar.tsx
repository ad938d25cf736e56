// The bar above the mockup stage: the category tabs, the device picker with its search and rows,
// the colour swatches, the orientation button and the catalog's sync button. It shows the active
// slot's device and reports choices; the workspace applies them.
import { useEffect, useMemo, useRef, useState } from "react";
import { Check, ChevronDown, Cloud, LoaderCircle, RefreshCw, RotateCw, Search } from "lucide-react";
import { Button } from "@/components/button";
import { Input } from "@/components/inspector-controls";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import {
  categoryOfSelection, filterDeviceRows, findDeviceAndVariant, listCategoryRasterDevices, orientationToggle,
  rasterFramesAvailable, rowMark, swatchVariants, type DeviceManifest, type DeviceRow,
} from "./mockup-devices";
import { shellSelection, type MockupSlot } from "./mockup-logic";
import { BROWSER_SHELL_OPTIONS, DEVICE_CATEGORIES, isRasterCategory, type DeviceCategory, type MockupDeviceSelection } from "./mockup-tables";
import type { DeviceAssets } from "./use-device-assets";

export function DeviceBar({
  manifest,
  hasCatalog,
  slot,
  assets,
  syncing,
  onCategory,
  onDevice,
  onSync,
}: {
  manifest: DeviceManifest;
  hasCatalog: boolean;
  /** The slot the bar acts on; none disables the choices. */
  slot: MockupSlot | null;
  assets: DeviceAssets;
  syncing: boolean;
  onCategory: (category: DeviceCategory) => void;
  onDevice: (device: MockupDeviceSelection) => void;
  onSync: () => void;
}) {
  const { t } = useI18n();
  const selected = slot ? categoryOfSelection(manifest, slot.device) : null;
  // Without a frame host a device tab keeps no device: it stays shown with its list, each row
  // saying why it cannot be chosen, while the slot keeps the shell it had.
  const [tab, setTab] = useState<DeviceCategory | null>(null);
  const category = tab && isRasterCategory(tab) && !rasterFramesAvailable(manifest) && slot ? tab : selected;
  const raster = slot?.device.kind === "raster" ? slot.device : null;
  const found = raster ? findDeviceAndVariant(manifest, raster.deviceId, raster.variantId) : null;
  const swatches = found ? swatchVariants(found.device, found.variant) : [];
  const toggle = found && raster ? orientationToggle(found.device, { ...raster, variantId: found.variant.id }) : null;
  const version = hasCatalog ? manifest.manifestVersion : "-";

  return (
    <div data-slot="mockup-device-bar" className="flex shrink-0 items-start gap-2 border-b border-border px-3 py-2">
      {/* The choices wrap among themselves; the sync button keeps its place at the end of the first line. */}
      <div className="flex min-w-0 flex-1 flex-wrap items-center gap-2">
      <div role="tablist" aria-label={t("mockup.picker.label")} className="flex items-center gap-0.5 rounded-md bg-secondary p-0.5">
        {DEVICE_CATEGORIES.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={category === id}
            disabled={!slot}
            className={cn(
              "h-6 rounded px-2.5 text-[11.5px] font-medium text-muted-foreground disabled:opacity-50",
              category === id && "bg-background text-foreground shadow-sm",
            )}
            onClick={() => {
              setTab(id);
              onCategory(id);
            }}
          >
            {t(`mockup.category.${id}`)}
          </button>
        ))}
      </div>

      {slot && category && isRasterCategory(category) ? (
        <DevicePicker manifest={manifest} slot={slot} category={category} assets={assets} onDevice={onDevice} />
      ) : null}
      {slot && category === "browser" && slot.device.kind === "procedural" ? (
        <div role="group" aria-label={t("mockup.category.browser")} className="flex flex-wrap items-center gap-1">
          {BROWSER_SHELL_OPTIONS.map((option) => (
            <Button
              key={option.shell}
              size="sm"
              variant={slot.device.kind === "procedural" && slot.device.shell === option.shell ? "secondary" : "ghost"}
              aria-pressed={slot.device.kind === "procedural" && slot.device.shell === option.shell}
              className={cn(
                "h-7 px-2 text-[11.5px]",
                slot.device.kind === "procedural" && slot.device.shell === option.shell ? "text-foreground ring-1 ring-border" : "text-muted-foreground",
              )}
              onClick={() => onDevice(shellSelection(slot.device, option.shell))}
            >
              {t(`mockup.shell.${option.shell}`)}
            </Button>
          ))}
        </div>
      ) : null}

      {raster && swatches.length > 0 ? (
        <div role="group" aria-label={t("mockup.bg.color")} className="flex items-center gap-1">
          {swatches.map(({ variant, color }) => (
            <button
              key={variant.id}
              type="button"
              title={variant.displayName}
              aria-label={t("mockup.picker.swatch", { name: variant.displayName })}
              aria-pressed={found?.variant.id === variant.id}
              className={cn("size-4 rounded-full border border-border", found?.variant.id === variant.id && "ring-2 ring-ring ring-offset-1")}
              style={{ background: color }}
              onClick={() => onDevice({ ...raster, variantId: variant.id })}
            />
          ))}
        </div>
      ) : null}

      {toggle ? (
        <Button size="sm" variant="ghost" className="h-7 gap-1.5 px-2 text-[11.5px]" onClick={() => onDevice(toggle.selection)}>
          <RotateCw className="size-3.5" aria-hidden="true" />
          {t(`mockup.orientation.${toggle.target}`)}
        </Button>
      ) : null}
      </div>
      <Tooltip>
        <TooltipTrigger asChild>
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            data-slot="mockup-sync"
            aria-label={t("mockup.sync.title", { version })}
            disabled={syncing}
            onClick={onSync}
          >
            <RefreshCw className={cn("size-3.5", syncing && "animate-spin")} aria-hidden="true" />
          </Button>
        </TooltipTrigger>
        <TooltipContent side="bottom">{t("mockup.sync.title", { version })}</TooltipContent>
      </Tooltip>
    </div>
  );
}

function DevicePicker({
  manifest,
  slot,
  category,
  assets,
  onDevice,
}: {
  manifest: DeviceManifest;
  slot: MockupSlot;
  category: "phone" | "tablet" | "laptop";
  assets: DeviceAssets;
  onDevice: (device: MockupDeviceSelection) => void;
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const raster = slot.device.kind === "raster" ? slot.device : null;
  const found = raster ? findDeviceAndVariant(manifest, raster.deviceId, raster.variantId) : null;
  const currentKey = found ? `${found.device.id}/${found.variant.id}` : null;
  const available = rasterFramesAvailable(manifest);
  const rows = useMemo(
    () => listCategoryRasterDevices(manifest, category, slot.item?.width, slot.item?.height),
    [manifest, category, slot.item?.width, slot.item?.height],
  );
  const shown = useMemo(() => filterDeviceRows(rows, search), [rows, search]);
  const { requestThumb } = assets;

  // Opening the list asks for the thumbnails of its first rows (each key once).
  useEffect(() => {
    if (!open || !available) return;
    for (const row of rows.slice(0, 24)) requestThumb(row.device.id, row.variant.id);
  }, [open, available, rows, requestThumb]);

  // A new selected variant asks for its thumbnail.
  useEffect(() => {
    if (found && available) requestThumb(found.device.id, found.variant.id);
  }, [found?.device.id, found?.variant.id, available, requestThumb]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!open) return;
    const away = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        setOpen(false);
      }
    };
    window.addEventListener("pointerdown", away);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointerdown", away);
      window.removeEventListener("keydown", key, true);
    };
  }, [open]);

  const choose = (row: DeviceRow) => {
    onDevice({ kind: "raster", deviceId: row.device.id, variantId: row.variant.id, rotated: row.rotated });
    setOpen(false);
  };
  const thumb = currentKey ? assets.thumbs[currentKey] : undefined;
  const busy = currentKey ? assets.loading.has(currentKey) : false;

  return (
    <div ref={box} className="relative">
      <Button
        variant="outline"
        size="sm"
        data-slot="mockup-picker"
        aria-haspopup="listbox"
        aria-expanded={open}
        className="h-7 max-w-[260px] gap-1.5 px-2 text-[11.5px]"
        onClick={() => setOpen((o) => !o)}
      >
        {thumb ? <img src={thumb} alt="" className="size-4 object-contain" /> : null}
        <span className="truncate">{found?.device.displayName ?? t("mockup.picker.label")}</span>
        {busy ? <LoaderCircle className="size-3 animate-spin" aria-hidden="true" /> : <ChevronDown className="size-3" aria-hidden="true" />}
      </Button>
      {open ? (
        <div className="absolute top-8 left-0 z-40 flex w-[320px] flex-col gap-1 rounded-lg border border-border bg-popover p-1.5 shadow-lg">
          <label className="flex items-center gap-1.5 px-1">
            <Search className="size-3.5 text-muted-foreground" aria-hidden="true" />
            <Input
              autoFocus
              aria-label={t("mockup.picker.search")}
              placeholder={t("mockup.picker.search")}
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              className="h-7"
            />
          </label>
          <div role="listbox" aria-label={t("mockup.picker.label")} className="max-h-[320px] overflow-y-auto">
            {shown.length === 0 ? <p className="px-2 py-3 text-center text-[11.5px] text-muted-foreground">{t("mockup.picker.empty")}</p> : null}
            {shown.map((row) => {
              const mark = rowMark(manifest, row, { current: raster, loadingKeys: assets.loading, cachedKeys: assets.cached });
              const unavailable = mark === "unavailable";
              return (
                <button
                  key={row.device.id}
                  type="button"
                  role="option"
                  aria-selected={mark === "current"}
                  aria-disabled={unavailable || undefined}
                  disabled={unavailable}
                  className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-secondary disabled:opacity-60"
                  onClick={() => choose(row)}
                >
                  <span className="flex size-7 shrink-0 items-center justify-center">
                    {assets.thumbs[row.key] ? <img src={assets.thumbs[row.key]} alt="" className="max-h-7 max-w-7 object-contain" /> : null}
                  </span>
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-[12px] font-medium">{row.device.displayName}</span>
                    <span className="text-[10.5px] text-muted-foreground tabular-nums">
                      {unavailable ? t("mockup.picker.unavailable") : row.screenLabel}
                      {!unavailable && row.variantCount > 1 ? ` · ${row.variantCount}` : ""}
                    </span>
                  </span>
                  <RowMarkIcon mark={mark} />
                </button>
              );
            })}
          </div>
        </div>
      ) : null}
    </div>
  );
}

function RowMarkIcon({ mark }: { mark: ReturnType<typeof rowMark> }) {
  const { t } = useI18n();
  switch (mark) {
    case "loading":
      return <LoaderCircle className="size-3.5 animate-spin text-muted-foreground" aria-hidden="true" />;
    case "current":
      return <Check className="size-3.5 text-primary" aria-hidden="true" />;
    case "cached":
      return <span role="img" title={t("mockup.picker.cached")} aria-label={t("mockup.picker.cached")} className="size-2 rounded-full bg-emerald-500" />;
    case "download":
      return (
        <span role="img" title={t("mockup.picker.download")} aria-label={t("mockup.picker.download")}>
          <Cloud className="size-3.5 text-muted-foreground" aria-hidden="true" />
        </span>
      );
    default:
      return null;
  }
}
