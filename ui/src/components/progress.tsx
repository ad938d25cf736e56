// A 4-pixel horizontal bar, with an optional label and value laid out above it.
import * as ProgressPrimitive from "@radix-ui/react-progress";
import type { ComponentProps, ReactNode } from "react";
import { cn } from "@/lib/cn";

export function Progress({
  className,
  value,
  children,
  ...props
}: ComponentProps<typeof ProgressPrimitive.Root> & { children?: ReactNode }) {
  const percent = Math.max(0, Math.min(100, value ?? 0));
  return (
    <div data-slot="progress" className={cn("flex w-full flex-col gap-1.5", className)}>
      {children ? (
        <div data-slot="progress-label" className="flex items-center justify-between text-[11px] text-muted-foreground">
          {children}
        </div>
      ) : null}
      <ProgressPrimitive.Root
        data-slot="progress-track"
        value={value}
        className="relative h-1 w-full overflow-hidden rounded-full bg-secondary"
        {...props}
      >
        <ProgressPrimitive.Indicator
          data-slot="progress-indicator"
          className="h-full w-full flex-1 rounded-full bg-primary transition-transform duration-200"
          style={{ transform: `translateX(-${100 - percent}%)` }}
        />
      </ProgressPrimitive.Root>
    </div>
  );
}
