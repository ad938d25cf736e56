// The start screen: the twenty tools in their four groups, each card opening its tool.
import { House, ShieldCheck } from "lucide-react";
import { useMemo } from "react";
import { useI18n } from "@/i18n/i18n-provider";
import { ToolCard } from "./tool-card";
import { groupToolsForHome, TOOL_CATALOG, TOOL_GROUPS, type ToolId } from "./tool-catalog";

export function HomeScreen({ pinnedTools, onOpenTool, onTogglePin }: { pinnedTools: readonly ToolId[]; onOpenTool: (id: ToolId) => void; onTogglePin: (id: ToolId) => void }) {
  const { t } = useI18n();
  const groups = useMemo(() => groupToolsForHome(TOOL_CATALOG, TOOL_GROUPS), []);
  const pinned = useMemo(() => new Set(pinnedTools), [pinnedTools]);
  const total = groups.reduce((sum, g) => sum + g.tools.length, 0);

  return (
    <main data-slot="home-screen" className="flex h-full min-w-0 flex-1 flex-col bg-background">
      <header className="drag-region flex h-10 shrink-0 items-center gap-2 border-b border-border pl-4 win-titlebar-inset-lg">
        <House size={15} aria-hidden="true" className="text-muted-foreground" />
        <h1 className="text-[13px] font-semibold">{t("home.title")}</h1>
        <span className="rounded-full bg-muted px-2 py-px font-mono text-[10.5px] text-muted-foreground tabular-nums">
          {t("home.count", { count: total })}
        </span>
        <div className="ml-auto flex items-center gap-1.5 text-[11px] text-muted-foreground">
          <ShieldCheck size={13} aria-hidden="true" className="text-success" />
          <span>{t("home.offline")}</span>
        </div>
      </header>
      <div className="scrollbar-thin min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex w-full max-w-[1240px] flex-col gap-9 px-8 pt-9 pb-12">
          <div className="flex items-center gap-4">
            <img src="/logo.svg" alt="" className="size-12 rounded-[13px] shadow-sm" draggable={false} />
            <div className="min-w-0">
              <h2 className="text-[21px] leading-tight font-semibold tracking-tight">{t("app.name")}</h2>
              <p className="mt-1 text-[12.5px] text-muted-foreground">{t("home.tagline")}</p>
            </div>
          </div>
          {groups.map(({ group, tools }) => (
            <section key={group.id} aria-labelledby={`home-group-${group.id}`} className="flex flex-col gap-3">
              <div className="flex items-baseline gap-2">
                <h2 id={`home-group-${group.id}`} className="text-[12px] font-semibold tracking-[0.06em] text-foreground/85 uppercase">
                  {t(group.titleKey)}
                </h2>
                <span className="font-mono text-[10.5px] text-muted-foreground tabular-nums">{t("home.count", { count: tools.length })}</span>
              </div>
              <div className="grid gap-3 [grid-template-columns:repeat(auto-fill,minmax(min(100%,240px),1fr))]">
                {tools.map((tool) => (
                  <ToolCard
                    key={tool.id}
                    tool={tool}
                    pinned={pinned.has(tool.id)}
                    onOpen={() => onOpenTool(tool.id)}
                    onTogglePin={() => onTogglePin(tool.id)}
                  />
                ))}
              </div>
            </section>
          ))}
        </div>
      </div>
    </main>
  );
}
