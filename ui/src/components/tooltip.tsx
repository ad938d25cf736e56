// Hover hints: on top of their trigger by default, with an arrow; a right click on a hint is handed
// to the caller instead of opening the context menu.
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import type { ComponentProps, MouseEvent } from "react";
import { cn } from "@/lib/cn";

export function TooltipProvider({ delayDuration = 0, ...props }: ComponentProps<typeof TooltipPrimitive.Provider>) {
  return <TooltipPrimitive.Provider data-slot="tooltip-provider" delayDuration={delayDuration} {...props} />;
}

export const Tooltip = (props: ComponentProps<typeof TooltipPrimitive.Root>) => <TooltipPrimitive.Root data-slot="tooltip" {...props} />;

export const TooltipTrigger = (props: ComponentProps<typeof TooltipPrimitive.Trigger>) => (
  <TooltipPrimitive.Trigger data-slot="tooltip-trigger" {...props} />
);

export function TooltipContent({
  className,
  side = "top",
  sideOffset = 4,
  align = "center",
  children,
  onContextMenu,
  ...props
}: ComponentProps<typeof TooltipPrimitive.Content>) {
  const swallowContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    onContextMenu?.(event);
  };
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        data-slot="tooltip-content"
        side={side}
        sideOffset={sideOffset}
        align={align}
        onContextMenu={swallowContextMenu}
        className={cn(
          "z-50 w-fit rounded-md bg-primary px-2 py-1 text-[11px] font-medium text-primary-foreground shadow-md text-balance",
          className,
        )}
        {...props}
      >
        {children}
        <TooltipPrimitive.Arrow className="fill-primary" width={9} height={4} />
      </TooltipPrimitive.Content>
    </TooltipPrimitive.Portal>
  );
}
