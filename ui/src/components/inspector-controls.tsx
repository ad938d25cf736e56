// The controls of a tool's right-hand settings panel: text input, field label, titled section.
import type { ComponentProps, ReactNode } from "react";
import { cn } from "@/lib/cn";

export function Input({ className, type = "text", ...props }: ComponentProps<"input">) {
  return (
    <input
      data-slot="input"
      type={type}
      className={cn(
        "h-8 w-full min-w-0 rounded-md border border-input bg-background px-2.5 text-[11px] shadow-xs transition-[color,box-shadow,border-color] outline-none placeholder:text-muted-foreground hover:border-ring/60 focus-visible:border-ring focus-visible:ring-3 focus-visible:ring-ring/25 disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
}

export function FieldLabel({ label, value, className, htmlFor }: { label: ReactNode; value?: ReactNode; className?: string; htmlFor?: string }) {
  return (
    <div data-slot="field-label" className={cn("flex items-center justify-between gap-2 text-[11px]", className)}>
      <label htmlFor={htmlFor} className="font-medium text-foreground">
        {label}
      </label>
      {value !== undefined ? (
        <span data-slot="field-label-value" className="font-mono text-muted-foreground tabular-nums">
          {value}
        </span>
      ) : null}
    </div>
  );
}

export function InspectorSection({ title, hint, className, children }: { title: ReactNode; hint?: ReactNode; className?: string; children?: ReactNode }) {
  return (
    <section data-slot="inspector-section" className={cn("flex flex-col gap-2.5 border-b border-border px-3 py-3 last:border-b-0", className)}>
      <header className="flex items-center justify-between gap-2">
        <h3 className="text-[11px] font-semibold tracking-wide text-foreground uppercase">{title}</h3>
        {hint ? <span className="text-[10.5px] text-muted-foreground">{hint}</span> : null}
      </header>
      {children}
    </section>
  );
}
