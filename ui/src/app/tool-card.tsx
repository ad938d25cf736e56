// One tool on the Home screen: icon, name and description open the tool; the star pins it to the rail.
import { Star } from "lucide-react";
import { useRef } from "react";
import type { AnimatedIconHandle } from "@/components/animated-icons";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/tooltip";
import { useI18n } from "@/i18n/i18n-provider";
import { cn } from "@/lib/cn";
import type { ToolRecord } from "./tool-catalog";

export function ToolCard({ tool, pinned, onOpen, onTogglePin }: { tool: ToolRecord; pinned: boolean; onOpen: () => void; onTogglePin: () => void }) {
  const { t } = useI18n();
  const icon = useRef<AnimatedIconHandle>(null);
  const name = t(tool.labelKey);
  const Icon = tool.icon;
  return (
    <article
      data-slot="tool-card"
      data-tool={tool.id}
      onMouseEnter={() => icon.current?.startAnimation()}
      onMouseLeave={() => icon.current?.stopAnimation()}
      className="group relative flex flex-col rounded-xl border border-border bg-card p-4 text-card-foreground shadow-[0_1px_2px_rgb(0_0_0/0.03)] transition-[border-color,box-shadow,transform] duration-150 hover:-translate-y-px hover:border-foreground/15 hover:shadow-[0_8px_24px_-12px_rgb(0_0_0/0.18)] motion-reduce:transition-none motion-reduce:hover:translate-y-0 dark:hover:border-foreground/25"
    >
      <button
        type="button"
        onClick={onOpen}
        aria-label={name}
        className="absolute inset-0 z-0 rounded-xl focus-visible:outline-offset-0"
      />
      <div className="pointer-events-none relative flex flex-col gap-3">
        <div className="flex size-9 shrink-0 items-center justify-center rounded-lg border border-border bg-muted text-foreground transition-colors group-hover:bg-background">
          <Icon ref={icon} size={18} />
        </div>
        <div className="min-w-0">
          <h3 className="truncate pr-8 text-[13px] leading-tight font-semibold">{name}</h3>
          <p className="mt-1.5 line-clamp-2 text-[11.5px] leading-[1.5] text-muted-foreground">{t(tool.descriptionKey)}</p>
        </div>
      </div>
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            onClick={onTogglePin}
            aria-pressed={pinned}
            aria-label={t(pinned ? "home.unpin" : "home.pin", { name })}
            className={cn(
              "absolute top-3 right-3 z-10 flex size-7 items-center justify-center rounded-md transition-[color,background-color,opacity] hover:bg-accent",
              pinned ? "text-pin" : "text-muted-foreground/60 opacity-70 group-hover:opacity-100 hover:text-foreground",
            )}
          >
            <Star size={14} aria-hidden="true" className={pinned ? "fill-current" : undefined} />
          </button>
        </TooltipTrigger>
        <TooltipContent side="top" sideOffset={6}>
          {t(pinned ? "home.unpinHint" : "home.pinHint")}
        </TooltipContent>
      </Tooltip>
    </article>
  );
}
