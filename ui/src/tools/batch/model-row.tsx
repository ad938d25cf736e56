// The "AI model" row of an AI batch screen's panel: the model's catalog name with "Ready", or a
// "Download" button that asks the frame for its download prompt.
//
// API: <ModelRow label? name missing readyLabel downloadLabel onDownload disabled />
import { Download } from "lucide-react";
import { Button } from "@/components/button";
import { Badge, PanelRow } from "./workspace-chrome";

export function ModelRow({
  label,
  name,
  missing,
  readyLabel,
  downloadLabel,
  onDownload,
  disabled,
}: {
  /** The row's label; without one the box stands alone (under a section of the same title). */
  label?: string;
  /** The model's catalog name; null until the model list has arrived. */
  name: string | null;
  missing: boolean;
  readyLabel: string;
  downloadLabel: string;
  onDownload: () => void;
  disabled?: boolean;
}) {
  const box = (
    <div data-slot="model-row" className="flex min-h-8 items-center justify-between gap-2 rounded-md border border-border bg-muted/60 py-1 pr-1 pl-2">
      <span className="min-w-0 truncate font-mono text-[10.5px]" title={name ?? undefined}>
        {name ?? "—"}
      </span>
      {missing ? (
        <Button size="xs" variant="outline" onClick={onDownload} disabled={disabled}>
          <Download className="size-3" aria-hidden="true" />
          {downloadLabel}
        </Button>
      ) : name ? (
        <Badge tone="success">{readyLabel}</Badge>
      ) : null}
    </div>
  );
  return label ? <PanelRow label={label}>{box}</PanelRow> : box;
}
