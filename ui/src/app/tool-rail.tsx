// The navigation rail: Home, the pinned tools (drag or arrow keys to reorder), an offered update,
// the links to the documentation, feedback and settings, and the collapse toggle. Until the animation
// library has loaded (after the first paint) the rows are plain list items: the arrow keys reorder
// them already, dragging starts once it is there.
import { BookOpen, GripVertical, House, MessageSquare, PanelLeftClose, PanelLeftOpen, Settings, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode, type RefObject } from "react";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import { useMotion, type MotionModule } from "@/lib/deferred-motion";
import { usePlatform } from "@/lib/platform";
import { RailUpdateEntry } from "@/update/rail-update-entry";
import type { PinnedTools } from "./pinned-tools";
import { RailTooltip } from "./rail-tooltip";
import { TOOL_BY_ID, type ToolId, type ToolRecord } from "./tool-catalog";

const REORDER_SPRING = { type: "spring", stiffness: 520, damping: 38 } as const;

export interface ToolRailProps {
  activeView: "home" | ToolId;
  pinned: PinnedTools;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  onOpenHome: () => void;
  onOpenTool: (id: ToolId) => void;
  onOpenDocs: () => void;
  onOpenFeedback: () => void;
  onOpenSettings: () => void;
}

function ActiveBar() {
  return <span aria-hidden="true" className="absolute top-1.5 bottom-1.5 -left-2 w-[3px] rounded-full brand-gradient" />;
}

const rowClass = (active: boolean) =>
  cn(
    "group/row relative flex w-full items-center rounded-md text-left transition-colors no-drag",
    active ? "bg-accent font-medium text-foreground" : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
  );

function BottomEntry({ icon: Icon, label, collapsed, onClick, expanded }: { icon: LucideIcon; label: string; collapsed: boolean; onClick: () => void; expanded?: boolean }) {
  return (
    <RailTooltip collapsed={collapsed} label={label}>
      <button
        type="button"
        onClick={onClick}
        aria-label={collapsed ? label : undefined}
        aria-expanded={expanded}
        className={cn(rowClass(false), "h-8 gap-2.5 text-[12px]", collapsed ? "justify-center" : "px-2.5")}
      >
        <Icon size={15} aria-hidden="true" className="shrink-0" />
        {collapsed ? null : <span className="truncate">{label}</span>}
      </button>
    </RailTooltip>
  );
}

interface PinnedRowProps {
  tool: ToolRecord;
  active: boolean;
  collapsed: boolean;
  draggingId: ToolId | null;
  onOpen: () => void;
  onMove: (delta: number) => void;
  onDragState: (dragging: boolean) => void;
}

/** The row's button and drag handle, the same in both forms of the list. */
function PinnedRowContent({ tool, active, collapsed, draggingId, onOpen, onMove, onHandleDown }: PinnedRowProps & { onHandleDown: (event: PointerEvent<HTMLButtonElement>) => void }) {
  const { t } = useI18n();
  const name = t(tool.labelKey);
  const Icon = tool.icon;
  const hideHandle = draggingId !== null && draggingId !== tool.id;

  const onHandleKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowUp" || event.key === "ArrowDown") {
      event.preventDefault();
      onMove(event.key === "ArrowUp" ? -1 : 1);
    }
  };

  return (
    <>
      <RailTooltip collapsed={collapsed} label={name}>
        <button
          type="button"
          onClick={onOpen}
          aria-current={active ? "page" : undefined}
          aria-label={collapsed ? name : undefined}
          className={cn(rowClass(active), "h-9 gap-2.5 text-[12px]", collapsed ? "justify-center" : "pr-6 pl-2.5")}
        >
          {active ? <ActiveBar /> : null}
          <Icon size={17} className="shrink-0" />
          {/* A long name takes a second line rather than losing its end. */}
          {collapsed ? null : <span className="line-clamp-2 text-left leading-[1.15] [overflow-wrap:anywhere]">{name}</span>}
        </button>
      </RailTooltip>
      {collapsed ? null : (
        <button
          type="button"
          data-reorder-handle={tool.id}
          aria-label={t("rail.reorder", { name })}
          onPointerDown={onHandleDown}
          onKeyDown={onHandleKey}
          className={cn(
            "absolute top-1/2 right-1 flex h-6 w-5 -translate-y-1/2 touch-none items-center justify-center rounded text-muted-foreground/70 no-drag hover:text-foreground",
            "cursor-grab opacity-0 transition-opacity focus-visible:opacity-100 group-hover/item:opacity-100 active:cursor-grabbing",
            draggingId === tool.id && "opacity-100",
            hideHandle && "invisible",
          )}
        >
          <GripVertical size={13} aria-hidden="true" />
        </button>
      )}
    </>
  );
}

const ROW_CLASS = "group/item relative list-none";

function StillRow(props: PinnedRowProps) {
  return (
    <li className={ROW_CLASS} data-tool={props.tool.id}>
      <PinnedRowContent {...props} onHandleDown={(event) => event.preventDefault()} />
    </li>
  );
}

function MovingRow({ lib, ...props }: PinnedRowProps & { lib: MotionModule }) {
  const controls = lib.useDragControls();
  const reduceMotion = lib.useReducedMotion() === true;
  const startDrag = (event: PointerEvent<HTMLButtonElement>) => {
    event.preventDefault();
    controls.start(event);
  };
  return (
    <lib.Reorder.Item
      as="li"
      value={props.tool.id}
      dragListener={false}
      dragControls={controls}
      layout="position"
      transition={reduceMotion ? { duration: 0 } : REORDER_SPRING}
      onDragStart={() => props.onDragState(true)}
      onDragEnd={() => props.onDragState(false)}
      className={ROW_CLASS}
      data-tool={props.tool.id}
    >
      <PinnedRowContent {...props} onHandleDown={startDrag} />
    </lib.Reorder.Item>
  );
}

/** The pinned rows: a reorderable group once the library is there, a plain list before. */
function PinnedList({ lib, listRef, values, onReorder, children }: { lib: MotionModule | null; listRef: RefObject<HTMLUListElement | null>; values: ToolId[]; onReorder: (order: ToolId[]) => void; children: ReactNode }) {
  const className = "flex flex-col gap-0.5 pb-2";
  if (!lib) {
    return (
      <ul ref={listRef} className={className}>
        {children}
      </ul>
    );
  }
  return (
    <lib.Reorder.Group ref={listRef} as="ul" axis="y" values={values} onReorder={onReorder} className={className}>
      {children}
    </lib.Reorder.Group>
  );
}

export function ToolRail(props: ToolRailProps) {
  const { activeView, pinned, collapsed, onToggleCollapsed } = props;
  const { t } = useI18n();
  const platform = usePlatform();
  const lib = useMotion();
  const [draggingId, setDraggingId] = useState<ToolId | null>(null);
  const focusAfterMove = useRef<ToolId | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const tools = pinned.pinnedTools.map((id) => TOOL_BY_ID.get(id)).filter((t): t is ToolRecord => t !== undefined);

  // A keyboard move re-orders the rows; the moved row's handle keeps the focus.
  useEffect(() => {
    const id = focusAfterMove.current;
    if (!id) return;
    focusAfterMove.current = null;
    listRef.current?.querySelector<HTMLButtonElement>(`[data-reorder-handle="${id}"]`)?.focus();
  }, [pinned.pinnedTools]);

  return (
    <nav
      id="tool-rail"
      aria-label={t("rail.label")}
      className={cn(
        "flex h-full shrink-0 flex-col border-r border-border bg-sidebar text-sidebar-foreground transition-[width] duration-150 ease-out motion-reduce:transition-none",
        collapsed ? "w-20" : "w-48",
      )}
    >
      <div className={cn("drag-region flex shrink-0 items-center", platform === "windows" ? "h-2" : "h-10", collapsed ? "justify-center" : "px-4")}>
        {platform === "windows" ? null : (
          <div className="flex items-center gap-2 select-none">
            <img src="/logo.svg" alt="" className="size-5 rounded-[5px]" draggable={false} />
            {collapsed ? null : <span className="text-[12.5px] font-semibold tracking-tight">{t("app.name")}</span>}
          </div>
        )}
      </div>

      <div className="flex shrink-0 flex-col px-3 pt-1">
        <RailTooltip collapsed={collapsed} label={t("rail.home")}>
          <button
            type="button"
            onClick={props.onOpenHome}
            aria-current={activeView === "home" ? "page" : undefined}
            aria-label={collapsed ? t("rail.home") : undefined}
            className={cn(rowClass(activeView === "home"), "h-9 gap-2.5 text-[12.5px]", collapsed ? "justify-center" : "px-2.5")}
          >
            {activeView === "home" ? <ActiveBar /> : null}
            <House size={17} aria-hidden="true" />
            {collapsed ? null : <span className="truncate">{t("rail.home")}</span>}
          </button>
        </RailTooltip>
        <div role="separator" className="mx-1 my-2 h-px bg-border" />
      </div>

      <div className="scrollbar-thin min-h-0 flex-1 overflow-x-hidden overflow-y-auto px-3">
        <PinnedList lib={lib} listRef={listRef} values={pinned.pinnedTools} onReorder={pinned.setPinnedTools}>
          {tools.map((tool) => {
            const row: PinnedRowProps = {
              tool,
              active: activeView === tool.id,
              collapsed,
              draggingId,
              onOpen: () => props.onOpenTool(tool.id),
              onMove: (delta) => {
                focusAfterMove.current = tool.id;
                pinned.movePinnedTool(tool.id, delta);
              },
              onDragState: (dragging) => setDraggingId(dragging ? tool.id : null),
            };
            return lib ? (
              <MovingRow key={tool.id} {...row} lib={lib} />
            ) : (
              <StillRow key={tool.id} {...row} />
            );
          })}
        </PinnedList>
      </div>

      <div className="flex shrink-0 flex-col gap-0.5 px-3 pb-3">
        <div role="separator" className="mx-1 mb-2 h-px bg-border" />
        <RailUpdateEntry collapsed={collapsed} />
        <BottomEntry icon={BookOpen} label={t("rail.tutorials")} collapsed={collapsed} onClick={props.onOpenDocs} />
        <BottomEntry icon={MessageSquare} label={t("rail.feedback")} collapsed={collapsed} onClick={props.onOpenFeedback} />
        <BottomEntry icon={Settings} label={t("rail.settings")} collapsed={collapsed} onClick={props.onOpenSettings} />
        <div role="separator" className="mx-1 my-2 h-px bg-border" />
        <BottomEntry
          icon={collapsed ? PanelLeftOpen : PanelLeftClose}
          label={collapsed ? t("rail.expand") : t("rail.collapse")}
          collapsed={collapsed}
          expanded={!collapsed}
          onClick={onToggleCollapsed}
        />
      </div>
    </nav>
  );
}
