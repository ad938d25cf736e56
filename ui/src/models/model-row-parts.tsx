// Pieces both model lists draw: the progress fill behind a row and the small status chips.
import { Check, LoaderCircle } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "@/lib/cn";

/** Fills the row from the left to the percentage while its models download. */
export function ProgressFill({ percent, active }: { percent: number; active: boolean }) {
  if (!active) return null;
  return (
    <div
      aria-hidden="true"
      data-slot="model-progress-fill"
      className="pointer-events-none absolute inset-y-0 left-0 bg-foreground/[0.07] transition-[width] duration-300 ease-out"
      style={{ width: `${Math.max(0, Math.min(100, percent))}%` }}
    >
      <div className="absolute inset-x-0 bottom-0 h-0.5 bg-foreground/45" />
    </div>
  );
}

export function StatusChip({ tone, spinning = false, children }: { tone: "done" | "busy" | "muted"; spinning?: boolean; children: ReactNode }) {
  return (
    <span
      data-slot="model-status"
      className={cn(
        "inline-flex shrink-0 items-center gap-1 rounded-full border px-1.5 py-px text-[10.5px] font-medium whitespace-nowrap",
        tone === "done" && "border-success/30 bg-success/10 text-success",
        tone === "busy" && "border-border bg-background text-foreground",
        tone === "muted" && "border-border bg-muted text-muted-foreground",
      )}
    >
      {spinning ? <LoaderCircle className="size-3 animate-spin" aria-hidden="true" /> : null}
      {tone === "done" ? <Check className="size-3" aria-hidden="true" /> : null}
      {children}
    </span>
  );
}
