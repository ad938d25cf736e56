// The building blocks every settings section is laid out with: a heading and labelled rows.
import type { ReactNode } from "react";

export function SectionHeading({ title, hint }: { title: string; hint?: string }) {
  return (
    <div className="flex flex-col gap-1">
      <h3 className="text-[14px] font-semibold tracking-tight">{title}</h3>
      {hint ? <p className="text-[11.5px] leading-relaxed text-muted-foreground">{hint}</p> : null}
    </div>
  );
}

export function SettingsRow({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div data-slot="settings-row" className="flex items-center justify-between gap-4 border-b border-border px-3.5 py-3 last:border-b-0">
      <div className="min-w-0">
        <div className="text-[12.5px] font-medium">{label}</div>
        {hint ? <div className="mt-0.5 text-[11px] leading-snug text-muted-foreground">{hint}</div> : null}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}
