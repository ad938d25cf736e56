// The footer under a batch list: a progress bar with "finished / all", the running item, and the
// totals (done sizes before → after and their time, or the size of the whole list).
//
// API:
//   <BatchFooter percent finished total current totals />
//   `percent` comes from `progressPercent` of ./use-batch-run; `current` names the running item;
//   `totals` is the right-hand text (see `doneTotals` and `listBytes` in ./display).
import type { ReactNode } from "react";
import { Progress } from "@/components/progress";

export function BatchFooter({
  percent,
  finished,
  total,
  current,
  totals,
}: {
  percent: number;
  finished: number;
  total: number;
  current?: ReactNode;
  totals: ReactNode;
}) {
  // A footer too narrow for its texts (a screen's middle column, a wordy language) takes a second
  // line for the totals rather than cutting them or running under the panel beside it.
  return (
    <footer
      data-slot="batch-footer"
      className="flex min-h-9 shrink-0 flex-wrap items-center gap-x-3 gap-y-0.5 border-t border-border bg-background px-4 py-1 text-[11px]"
    >
      <div className="w-36 max-w-[25%] shrink-0">
        <Progress value={percent} aria-label={`${finished} / ${total}`} />
      </div>
      <span data-slot="batch-footer-count" className="shrink-0 font-mono text-[10.5px] whitespace-nowrap text-muted-foreground tabular-nums">
        {finished} / {total}
      </span>
      {current ? (
        <span className="min-w-0 truncate text-muted-foreground" title={typeof current === "string" ? current : undefined}>
          {current}
        </span>
      ) : null}
      <span data-slot="batch-footer-totals" className="ml-auto font-mono text-[10.5px] whitespace-nowrap text-muted-foreground tabular-nums">
        {totals}
      </span>
    </footer>
  );
}
