// The frame of a batch screen: the workspace section, its header with the count, layout switch and
// list actions, the empty drop zone, the overlay while files are dragged over the window, and the
// side panel with its reset button and the run area at the bottom. All texts come from the screen.
//
// API:
//   <BatchWorkspaceSection toolId label active>           the hidden-while-inactive region
//   <BatchHeader icon title count layout={...} actions>   the 40px header bar; when its controls do
//                                                         not fit, its text buttons show their icon
//                                                         only (`HeaderButton`, name in the tooltip)
//   <HeaderButton icon label ...buttonProps />            a header button that can go compact
//   <LayoutSwitch value options onChange>                 Compare / Thumbnails / List
//   <EmptyDropZone icon title hint formats actions>       the list's empty state
//   <DropOverlay visible title hint>                       over the main area while dragging
//   <ParametersPanel title resetLabel resetHint onReset resetDisabled footer>{groups}</ParametersPanel>
//   <PanelRow label value>{control}</PanelRow>, <PanelHint tone>, <Badge tone>
//   <RunArea ... />                                        run button, key hint, spinner and Cancel
//   <AddButtons texts onAdd onAddFolder disabled />       "Add images" and "Add folder"
//   <ListActions texts onAdd onAddFolder onClear disabled />  the header's list buttons
import { createContext, useContext, useLayoutEffect, useReducer, useRef, useState, type ComponentProps, type ComponentType, type ReactNode, type RefObject } from "react";
import { Columns2, FolderPlus, Frame, ImagePlus, LayoutGrid, List, LoaderCircle, RotateCcw, Trash, Upload } from "lucide-react";
import { Button } from "@/components/button";
import { ScrollArea } from "@/components/scroll-area";
import { SegmentedControl, type SegmentedOption } from "@/components/segmented-control";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import type { AnimatedIconProps } from "@/components/animated-icons";
import { cn } from "@/lib/cn";
import type { BatchLayout } from "./layout";

export function BatchWorkspaceSection({
  toolId,
  label,
  active,
  children,
}: {
  toolId: string;
  label: string;
  active: boolean;
  children: ReactNode;
}) {
  return (
    <section
      data-slot="workspace"
      data-tool={toolId}
      aria-label={label}
      hidden={!active}
      className="relative flex h-full min-w-0 flex-1 flex-col bg-canvas"
    >
      {children}
    </section>
  );
}

type ToolIcon = ComponentType<AnimatedIconProps>;

/** True inside a header too narrow for its controls' words: its text buttons show icons only. */
const HeaderCompact = createContext(false);

/**
 * Whether the header at `ref` must go compact: it does when its content overflows at full size,
 * and goes back once it is as wide as that content was. Checked after every render (buttons come
 * and go) and whenever the header changes size.
 */
function useCompactWhenCrowded(ref: RefObject<HTMLElement | null>): boolean {
  const [compact, setCompact] = useState(false);
  const needed = useRef(0);
  // A change of size renders again, which checks again.
  const [, onResize] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => {
    const header = ref.current;
    if (!header) return;
    if (!compact && header.scrollWidth > header.clientWidth + 1) {
      needed.current = header.scrollWidth;
      setCompact(true);
    } else if (compact && header.clientWidth >= needed.current) {
      setCompact(false);
    }
  });
  useLayoutEffect(() => {
    const header = ref.current;
    if (!header || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => onResize());
    observer.observe(header);
    return () => observer.disconnect();
  }, [ref]);
  return compact;
}

export function BatchHeader({
  icon: Icon,
  title,
  count,
  layout,
  actions,
  layoutWidth = 288,
}: {
  icon: ToolIcon;
  title: string;
  count?: string | null;
  layout?: ReactNode;
  actions?: ReactNode;
  /** The layout switch's width: 96 px a choice suits the usual labels. */
  layoutWidth?: number;
}) {
  const ref = useRef<HTMLElement>(null);
  const compact = useCompactWhenCrowded(ref);
  return (
    <header
      ref={ref}
      data-slot="batch-header"
      data-compact={compact || undefined}
      className="drag-region flex h-10 shrink-0 items-center gap-2 border-b border-border bg-background pl-4 win-titlebar-inset"
    >
      <Icon size={15} isAnimated={false} className="shrink-0 text-muted-foreground" />
      <h1 className="shrink-0 text-[13px] font-semibold whitespace-nowrap">{title}</h1>
      {count ? (
        <span
          data-slot="batch-count"
          title={count}
          // Whole until the buttons have given up their words; only then may it shorten.
          className={cn(
            "rounded-full bg-secondary px-2 py-px text-[10.5px] font-medium whitespace-nowrap text-muted-foreground tabular-nums",
            compact ? "min-w-0 truncate" : "shrink-0",
          )}
        >
          {count}
        </span>
      ) : null}
      <div className="min-w-0 flex-1" />
      {layout ? (
        <div className="no-drag shrink-0" style={{ width: layoutWidth }}>
          {layout}
        </div>
      ) : null}
      {actions ? (
        <HeaderCompact.Provider value={compact}>
          <div className="no-drag flex shrink-0 items-center gap-1.5">{actions}</div>
        </HeaderCompact.Provider>
      ) : null}
    </header>
  );
}

/** A header's text button; in a crowded header only its icon shows, its words in the tooltip. */
export function HeaderButton({ icon, label, title, ...props }: ComponentProps<typeof Button> & { icon: ReactNode; label: string }) {
  const compact = useContext(HeaderCompact);
  return (
    <Button size="sm" aria-label={compact ? label : undefined} title={compact ? (title ? `${label}: ${title}` : label) : title} {...props}>
      {icon}
      {compact ? null : label}
    </Button>
  );
}

const LAYOUT_ICONS: Record<BatchLayout | "stage", SegmentedOption<string>["icon"]> = {
  compare: Columns2,
  grid: LayoutGrid,
  list: List,
  stage: Frame,
};

export function LayoutSwitch<T extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  label?: string;
}) {
  return (
    <div role="group" aria-label={label}>
      <SegmentedControl
        options={options.map((o) => ({ value: o.value, label: o.label, icon: LAYOUT_ICONS[o.value as keyof typeof LAYOUT_ICONS] }))}
        value={value}
        onChange={onChange}
        iconSize={12}
      />
    </div>
  );
}

export function EmptyDropZone({
  icon: Icon,
  title,
  hint,
  formats,
  actions,
  note,
}: {
  icon: ToolIcon;
  title: string;
  hint: string;
  formats: string;
  actions: ReactNode;
  note?: ReactNode;
}) {
  return (
    <div data-slot="batch-empty" className="relative flex flex-1 items-center justify-center overflow-auto p-8">
      <div
        aria-hidden="true"
        className="pointer-events-none absolute inset-0 opacity-60 [background-image:radial-gradient(var(--border)_1px,transparent_1px)] [background-size:18px_18px] [mask-image:radial-gradient(ellipse_at_center,black_30%,transparent_75%)]"
      />
      <div className="relative flex w-full max-w-[460px] flex-col items-center rounded-2xl border border-dashed border-input bg-card px-9 py-10 text-center shadow-[0_1px_2px_rgb(0_0_0/0.04),0_12px_32px_-12px_rgb(0_0_0/0.12)]">
        <div className="flex size-14 items-center justify-center rounded-2xl brand-gradient text-background shadow-md">
          <Icon size={26} />
        </div>
        <h2 className="mt-5 text-[15px] font-semibold tracking-tight">{title}</h2>
        <p className="mt-2 max-w-[340px] text-[12.5px] leading-relaxed text-muted-foreground">{hint}</p>
        <p className="mt-3 rounded-full bg-secondary px-2.5 py-0.5 font-mono text-[10.5px] tracking-wide text-muted-foreground">{formats}</p>
        <div className="mt-6 flex flex-wrap items-center justify-center gap-2">{actions}</div>
        {note ? <div className="mt-4 text-[11px] text-muted-foreground">{note}</div> : null}
      </div>
    </div>
  );
}

export function DropOverlay({ visible, title, hint }: { visible: boolean; title: string; hint: string }) {
  if (!visible) return null;
  return (
    <div
      data-slot="drop-overlay"
      className="pointer-events-none absolute inset-0 z-30 flex items-center justify-center bg-background/70 p-6 backdrop-blur-[2px]"
    >
      <div className="flex size-full flex-col items-center justify-center gap-3 rounded-2xl border-2 border-dashed border-ring/60 bg-card/60">
        <div className="flex size-12 items-center justify-center rounded-xl brand-gradient text-background shadow-md">
          <Upload className="size-5" aria-hidden="true" />
        </div>
        <p className="text-[14px] font-semibold">{title}</p>
        <p className="text-[11.5px] text-muted-foreground">{hint}</p>
      </div>
    </div>
  );
}

export function ParametersPanel({
  title,
  resetLabel,
  resetHint,
  onReset,
  resetDisabled,
  footer,
  children,
}: {
  title: string;
  resetLabel: string;
  resetHint: string;
  onReset: () => void;
  resetDisabled?: boolean;
  footer: ReactNode;
  children: ReactNode;
}) {
  return (
    <aside data-slot="parameters-panel" aria-label={title} className="flex w-[292px] shrink-0 flex-col border-l border-border bg-background">
      <div className="flex h-10 shrink-0 items-center justify-between border-b border-border pr-2 pl-3">
        <h2 className="text-[12px] font-semibold">{title}</h2>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button variant="ghost" size="icon" className="size-7" aria-label={resetLabel} disabled={resetDisabled} onClick={onReset}>
              <RotateCcw className="size-3.5" aria-hidden="true" />
            </Button>
          </TooltipTrigger>
          <TooltipContent side="bottom">{resetHint}</TooltipContent>
        </Tooltip>
      </div>
      {/* Its bar shows whenever there is more below: a last row cut at the bottom edge says so. */}
      <ScrollArea type="auto" className="min-h-0 flex-1">
        {children}
      </ScrollArea>
      <div className="shrink-0 border-t border-border p-3">{footer}</div>
    </aside>
  );
}

export function PanelRow({ label, value, children, className }: { label: ReactNode; value?: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <div data-slot="panel-row" className={cn("flex flex-col gap-1.5", className)}>
      <div className="flex min-h-5 items-center justify-between gap-2 text-[11px]">
        <span className="font-medium text-foreground">{label}</span>
        {value !== undefined ? <span className="min-w-0 truncate text-right font-mono text-[10.5px] text-muted-foreground tabular-nums">{value}</span> : null}
      </div>
      {children}
    </div>
  );
}

export function PanelHint({ children, tone = "muted" }: { children: ReactNode; tone?: "muted" | "error" }) {
  return (
    <p data-slot="panel-hint" data-tone={tone} className={cn("text-[10.5px] leading-snug", tone === "error" ? "text-destructive" : "text-muted-foreground")}>
      {children}
    </p>
  );
}

export function Badge({ children, tone = "neutral" }: { children: ReactNode; tone?: "neutral" | "success" | "warning" }) {
  return (
    <span
      data-slot="badge"
      className={cn(
        "inline-flex h-5 items-center gap-1 rounded-full px-2 text-[10px] font-semibold",
        tone === "success" && "bg-success/12 text-success",
        tone === "warning" && "bg-warning/15 text-warning",
        tone === "neutral" && "bg-secondary text-muted-foreground",
      )}
    >
      {children}
    </span>
  );
}

export function RunArea({
  label,
  icon,
  onRun,
  disabled,
  shortcut,
  running,
  runningLabel,
  cancelLabel,
  onCancel,
  cancelling,
  note,
}: {
  label: string;
  icon?: ReactNode;
  onRun: () => void;
  disabled: boolean;
  shortcut?: string;
  running: boolean;
  runningLabel: string;
  cancelLabel: string;
  onCancel: () => void;
  cancelling: boolean;
  note?: ReactNode;
}) {
  return (
    <div data-slot="run-area" className="flex flex-col gap-2">
      {running ? (
        <div className="flex h-9 items-center gap-2 rounded-md border border-border bg-secondary/60 pr-1 pl-3" role="status">
          <LoaderCircle className="size-3.5 animate-spin text-muted-foreground motion-reduce:animate-none" aria-hidden="true" />
          <span className="min-w-0 flex-1 truncate text-[12px] font-medium">{runningLabel}</span>
          <Button variant="outline" size="sm" onClick={onCancel} disabled={cancelling}>
            {cancelLabel}
          </Button>
        </div>
      ) : (
        <Button size="lg" className="w-full" disabled={disabled} onClick={onRun}>
          {icon}
          <span>{label}</span>
          {shortcut ? (
            <kbd className="ml-1 rounded border border-primary-foreground/25 px-1 font-sans text-[10px] font-medium text-primary-foreground/70">
              {shortcut}
            </kbd>
          ) : null}
        </Button>
      )}
      {note ? <div className="text-[10.5px] leading-snug text-muted-foreground">{note}</div> : null}
    </div>
  );
}

export interface ListActionTexts {
  add: string;
  addFolder: string;
  clear: string;
}

export function AddButtons({
  texts,
  onAdd,
  onAddFolder,
  disabled,
  size = "default",
  variant = "default",
}: {
  texts: Pick<ListActionTexts, "add" | "addFolder">;
  onAdd: () => void;
  onAddFolder: () => void;
  disabled?: boolean;
  size?: "default" | "sm";
  variant?: "default" | "outline";
}) {
  return (
    <>
      <Button size={size} variant={variant} onClick={onAdd} disabled={disabled}>
        <ImagePlus className="size-3.5" aria-hidden="true" />
        {texts.add}
      </Button>
      <Button size={size} variant="outline" onClick={onAddFolder} disabled={disabled}>
        <FolderPlus className="size-3.5" aria-hidden="true" />
        {texts.addFolder}
      </Button>
    </>
  );
}

/** The add buttons wired to an image list, disabled while it reads files. */
export function ListAddButtons({
  list,
  texts,
}: {
  list: { reading: boolean; pickFiles: () => Promise<unknown>; pickFolder: () => Promise<unknown> };
  texts: Pick<ListActionTexts, "add" | "addFolder">;
}) {
  return <AddButtons texts={texts} onAdd={() => void list.pickFiles()} onAddFolder={() => void list.pickFolder()} disabled={list.reading} />;
}

export function ListActions({
  texts,
  onAdd,
  onAddFolder,
  onClear,
  disabled,
}: {
  texts: ListActionTexts;
  onAdd: () => void;
  onAddFolder: () => void;
  onClear: () => void;
  disabled?: boolean;
}) {
  return (
    <>
      <HeaderButton variant="outline" onClick={onAdd} disabled={disabled} icon={<ImagePlus className="size-3.5" aria-hidden="true" />} label={texts.add} />
      <HeaderButton variant="outline" onClick={onAddFolder} disabled={disabled} icon={<FolderPlus className="size-3.5" aria-hidden="true" />} label={texts.addFolder} />
      <HeaderButton variant="ghost" onClick={onClear} disabled={disabled} icon={<Trash className="size-3.5" aria-hidden="true" />} label={texts.clear} />
    </>
  );
}
