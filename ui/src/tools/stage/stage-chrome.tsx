// The controls around a photo stage that the one-photo screens share: the zoom buttons and their
// percent, the header's Open and Close, the photo's name and size under the stage, the waiting
// view, the empty screen, the Export and Copy buttons, the message of a written file, and the window keys (Space held to pan, the screen's own
// keys while the stage's tool is shown).
import { useEffect, useRef, useState, type ComponentProps, type ReactNode } from "react";
import { Copy, Download, FolderOpen, ImagePlus, LoaderCircle, Minus, Plus, X } from "lucide-react";
import { Button } from "@/components/button";
import { toast } from "@/components/toast";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { errorText } from "@/ipc/bridge";
import { revealInFinder } from "@/ipc/commands/files";
import { formatBytes } from "@/lib/format";
import { formatShortcut } from "@/lib/platform";
import { ToolbarButton } from "../batch/panel-controls";
import { isTextField } from "../batch/use-workspace-keys";
import { BatchHeader, BatchWorkspaceSection, DropOverlay, EmptyDropZone } from "../batch/workspace-chrome";

export function ZoomControls({
  percent,
  slot,
  labels,
  onZoom,
  onFit,
}: {
  percent: number;
  /** The percent button's data-slot, for the window tests. */
  slot: string;
  labels: { zoomIn: string; zoomOut: string; fit: string };
  onZoom: (factor: number) => void;
  onFit: () => void;
}) {
  return (
    <>
      <ToolbarButton label={labels.zoomOut} onClick={() => onZoom(0.8)}>
        <Minus className="size-3.5" aria-hidden="true" />
      </ToolbarButton>
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            data-slot={slot}
            className="h-7 w-12 rounded-md font-mono text-[10.5px] text-muted-foreground tabular-nums hover:bg-secondary"
            onClick={onFit}
            aria-label={labels.fit}
          >
            {percent}%
          </button>
        </TooltipTrigger>
        <TooltipContent side="bottom">{`${labels.fit} (${formatShortcut("0")})`}</TooltipContent>
      </Tooltip>
      <ToolbarButton label={labels.zoomIn} onClick={() => onZoom(1.25)}>
        <Plus className="size-3.5" aria-hidden="true" />
      </ToolbarButton>
    </>
  );
}

/** The header's actions while a photo is open or opening. */
export function OpenCloseActions({ labels, desktop, onOpen, onClose }: { labels: { open: string; close: string }; desktop: boolean; onOpen: () => void; onClose: () => void }) {
  return (
    <>
      <Button variant="outline" size="sm" onClick={onOpen} disabled={!desktop}>
        <FolderOpen className="size-3.5" aria-hidden="true" />
        {labels.open}
      </Button>
      <Button variant="ghost" size="icon" className="size-7" aria-label={labels.close} onClick={onClose}>
        <X className="size-3.5" aria-hidden="true" />
      </Button>
    </>
  );
}

/** The line under the stage: the photo's name, its size and file size, then the screen's own notes. */
export function PhotoStatus({
  slot,
  photo,
  children,
}: {
  slot: string;
  photo: { name: string; path: string; width: number; height: number; bytesIn: number };
  children?: ReactNode;
}) {
  return (
    <div data-slot={slot} className="flex min-h-5 shrink-0 items-center gap-x-2 text-[11px] text-muted-foreground">
      <span className="max-w-[50%] min-w-0 shrink-0 truncate font-medium text-foreground" title={photo.path}>
        {photo.name}
      </span>
      <span className="whitespace-nowrap tabular-nums">
        {photo.width} × {photo.height}
        {photo.bytesIn > 0 ? ` · ${formatBytes(photo.bytesIn)}` : ""}
      </span>
      {children}
    </div>
  );
}

/** A photo on its way: the spinner and what is being done. */
export function OpeningView({ slot, text, children }: { slot: string; text?: string; children?: ReactNode }) {
  return (
    <div data-slot={slot} className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center">
      {children ?? (
        <>
          <LoaderCircle className="size-6 animate-spin text-muted-foreground" aria-hidden="true" />
          <p className="text-[12.5px] text-muted-foreground">{text}</p>
        </>
      )}
    </div>
  );
}

/** The panel's footer: Export (Ctrl+Enter) and Copy (Ctrl+C). */
export function ExportCopyButtons({
  busy,
  disabled,
  labels,
  onExport,
  onCopy,
}: {
  busy: "export" | "copy" | null;
  disabled: boolean;
  labels: { export: string; exporting: string; copy: string };
  onExport: () => void;
  onCopy: () => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <Button size="lg" className="w-full" disabled={disabled} onClick={onExport}>
        {busy === "export" ? <LoaderCircle className="size-4 animate-spin" aria-hidden="true" /> : <ImagePlus className="size-4" aria-hidden="true" />}
        <span>{busy === "export" ? labels.exporting : labels.export}</span>
        <kbd className="ml-1 rounded border border-primary-foreground/25 px-1 font-sans text-[10px] font-medium text-primary-foreground/70">{formatShortcut("Enter")}</kbd>
      </Button>
      <Button variant="outline" className="w-full" disabled={disabled} onClick={onCopy}>
        <Copy className="size-4" aria-hidden="true" />
        <span>{labels.copy}</span>
        <kbd className="ml-1 rounded border border-border px-1 font-sans text-[10px] font-medium text-muted-foreground">{formatShortcut("C")}</kbd>
      </Button>
    </div>
  );
}

export interface StageKeyHandlers {
  /** A key went down outside an open dialog (Space excepted); `field` when a text field has the focus. */
  onKeyDown: (event: KeyboardEvent, field: boolean) => void;
  onKeyUp?: (event: KeyboardEvent) => void;
  /** The window lost the focus: held keys are up. */
  onBlur?: () => void;
}

/**
 * The window's keys while the screen is shown: Space held pans (it must not press the focused
 * button), the rest go to the screen. Returns whether Space is held.
 */
export function useStageWindowKeys(active: boolean, handlers: StageKeyHandlers): boolean {
  const [spaceHeld, setSpaceHeld] = useState(false);
  const latest = useRef(handlers);
  latest.current = handlers;

  useEffect(() => {
    if (!active) {
      setSpaceHeld(false);
      return;
    }
    const down = (event: KeyboardEvent) => {
      if (event.defaultPrevented || document.querySelector('[data-slot="dialog-content"]')) return;
      const field = isTextField(event.target);
      if (event.key === " " && !field && !event.ctrlKey && !event.metaKey && !event.altKey) {
        event.preventDefault();
        setSpaceHeld(true);
        return;
      }
      latest.current.onKeyDown(event, field);
    };
    const up = (event: KeyboardEvent) => {
      if (event.key === " ") setSpaceHeld(false);
      latest.current.onKeyUp?.(event);
    };
    const blur = () => {
      setSpaceHeld(false);
      latest.current.onBlur?.();
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
    };
  }, [active]);

  return spaceHeld;
}

/** The screen before any photo: the drop zone with Open and, while a model is missing, its download. */
export function PhotoEmptyState({
  icon,
  texts,
  desktop,
  modelsMissing,
  onOpen,
  onDownload,
}: {
  icon: ComponentProps<typeof EmptyDropZone>["icon"];
  texts: { title: string; hint: string; formats: string; open: string; download: string; desktopOnly: string };
  desktop: boolean;
  modelsMissing: boolean;
  onOpen: () => void;
  onDownload?: () => void;
}) {
  return (
    <EmptyDropZone
      icon={icon}
      title={texts.title}
      hint={texts.hint}
      formats={texts.formats}
      actions={
        <>
          <Button onClick={onOpen} disabled={!desktop}>
            <ImagePlus className="size-4" aria-hidden="true" />
            {texts.open}
          </Button>
          {desktop && modelsMissing ? (
            <Button variant="outline" onClick={() => onDownload?.()}>
              <Download className="size-4" aria-hidden="true" />
              {texts.download}
            </Button>
          ) : null}
        </>
      }
      note={desktop ? formatShortcut("O") : texts.desktopOnly}
    />
  );
}

/** The one-photo screen's frame: the header (Open and Close once a photo is open or opening), the stage area with its drop overlay, and the panel. */
export function PhotoScreen({
  toolId,
  title,
  icon,
  active,
  withPhoto,
  labels,
  desktop,
  dragging,
  onOpen,
  onClose,
  panel,
  children,
}: {
  toolId: string;
  title: string;
  icon: ComponentProps<typeof BatchHeader>["icon"];
  active: boolean;
  withPhoto: boolean;
  labels: { open: string; close: string; dropTitle: string; dropHint: string };
  desktop: boolean;
  dragging: boolean;
  onOpen: () => void;
  onClose: () => void;
  panel: ReactNode;
  children: ReactNode;
}) {
  return (
    <BatchWorkspaceSection toolId={toolId} label={title} active={active}>
      <BatchHeader
        icon={icon}
        title={title}
        actions={withPhoto ? <OpenCloseActions labels={labels} desktop={desktop} onOpen={onOpen} onClose={onClose} /> : null}
      />
      <div className="flex min-h-0 flex-1">
        <div className="relative flex min-w-0 flex-1 flex-col">
          {children}
          <DropOverlay visible={dragging && active} title={labels.dropTitle} hint={labels.dropHint} />
        </div>
        {panel}
      </div>
    </BatchWorkspaceSection>
  );
}

/**
 * The message of a written file, for its display time, with the action that shows it in the file
 * manager; a failure to open that says so (under `openFailed` when given).
 */
export function toastWritten(title: string, options: { description?: string; durationMs: number; output: string; revealLabel: string; openFailed?: string }): void {
  toast.success(title, {
    description: options.description,
    duration: options.durationMs,
    action: {
      label: options.revealLabel,
      onClick: () =>
        void revealInFinder(options.output).catch((error: unknown) =>
          options.openFailed ? toast.error(options.openFailed, { description: errorText(error) }) : toast.error(errorText(error)),
        ),
    },
  });
}
