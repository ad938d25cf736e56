// Stands in for a tool's workspace until that tool lands: the tool's header and a short note, in
// the same style as the finished screens.
import { Sparkles } from "lucide-react";
import { Button } from "@/components/button";
import { TOOL_BY_ID, type ToolId } from "@/app/tool-catalog";
import type { WorkspaceProps } from "@/app/workspaces";
import { useI18n } from "@/i18n/i18n-provider";

export function WorkspacePlaceholder({ toolId, active }: WorkspaceProps & { toolId: ToolId }) {
  const { t } = useI18n();
  const tool = TOOL_BY_ID.get(toolId)!;
  const Icon = tool.icon;
  const name = t(tool.labelKey);
  return (
    <section
      data-slot="workspace"
      data-tool={toolId}
      aria-label={name}
      hidden={!active}
      className="flex h-full min-w-0 flex-1 flex-col bg-canvas"
    >
      <header className="drag-region flex h-10 shrink-0 items-center gap-2 border-b border-border bg-background pl-4 win-titlebar-inset">
        <Icon size={15} className="text-muted-foreground" />
        <h1 className="text-[13px] font-semibold">{name}</h1>
        <span className="rounded-full border border-border bg-muted px-2 py-px text-[10.5px] font-medium text-muted-foreground">
          {t("workspace.soon")}
        </span>
      </header>
      <div className="relative flex flex-1 items-center justify-center overflow-auto p-8">
        <div
          aria-hidden="true"
          className="pointer-events-none absolute inset-0 opacity-60 [background-image:radial-gradient(var(--border)_1px,transparent_1px)] [background-size:18px_18px] [mask-image:radial-gradient(ellipse_at_center,black_30%,transparent_75%)]"
        />
        <div className="relative flex w-full max-w-[440px] flex-col items-center rounded-2xl border border-border bg-card px-9 py-9 text-center shadow-[0_1px_2px_rgb(0_0_0/0.04),0_12px_32px_-12px_rgb(0_0_0/0.12)]">
          <div className="flex size-14 items-center justify-center rounded-2xl brand-gradient text-background shadow-md">
            <Icon size={26} />
          </div>
          <h2 className="mt-5 text-[15px] font-semibold tracking-tight">{t("workspace.soonTitle", { name })}</h2>
          <p className="mt-2 text-[12.5px] leading-relaxed text-muted-foreground">{t(tool.descriptionKey)}</p>
          <p className="mt-3 text-[11.5px] leading-relaxed text-muted-foreground/80">{t("workspace.soonBody")}</p>
          <Button className="mt-6" disabled>
            <Sparkles className="size-3.5" aria-hidden="true" />
            {t(tool.actionKey)}
          </Button>
        </div>
      </div>
    </section>
  );
}
