// A row of mutually exclusive buttons with a highlight that springs to the chosen one.
import { animate, motion, useMotionTemplate, useMotionValue, useReducedMotion } from "motion/react";
import { useEffect, useRef, type ComponentType, type SVGProps } from "react";
import { cn } from "@/lib/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "./tooltip";

export interface SegmentedOption<T extends string> {
  value: T;
  label: string;
  icon?: ComponentType<SVGProps<SVGSVGElement> & { size?: number | string }>;
  iconClassName?: string;
  ariaLabel?: string;
  /** This choice alone is unavailable for now. */
  disabled?: boolean;
}

export interface SegmentedControlProps<T extends string> {
  options: readonly SegmentedOption<T>[];
  value: T | null | undefined;
  onChange: (value: T) => void;
  className?: string;
  size?: "sm" | "md";
  iconSize?: number;
  disabled?: boolean;
  tooltips?: boolean;
}

const SPRING = { type: "spring", stiffness: 520, damping: 40 } as const;

export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
  className,
  size = "sm",
  iconSize = 12,
  disabled = false,
  tooltips = false,
}: SegmentedControlProps<T>) {
  const count = Math.max(1, options.length);
  const selected = options.findIndex((o) => o.value === value);
  const reduceMotion = useReducedMotion();
  const position = useMotionValue(Math.max(0, selected));
  const hadSelection = useRef(selected >= 0);

  useEffect(() => {
    if (selected < 0) {
      hadSelection.current = false;
      return;
    }
    if (reduceMotion) {
      position.jump(selected);
      hadSelection.current = true;
      return;
    }
    // With nothing highlighted before, the highlight moves in from the start.
    if (!hadSelection.current) position.jump(0);
    hadSelection.current = true;
    // The spring starts with the velocity of the movement it interrupts.
    const controls = animate(position, selected, { ...SPRING, velocity: position.getVelocity() });
    return () => controls.stop();
  }, [selected, reduceMotion, position]);

  const left = useMotionTemplate`calc(2px + ${position} * (100% - 4px) / ${count})`;

  return (
    <div
      data-slot="segmented-control"
      role="group"
      aria-disabled={disabled || undefined}
      className={cn(
        "relative flex items-stretch rounded-md bg-secondary p-0.5",
        size === "sm" ? "h-7 text-[10.5px]" : "h-8 text-[11px]",
        disabled && "opacity-60",
        className,
      )}
    >
      {selected >= 0 ? (
        <motion.div
          data-slot="segmented-control-highlight"
          aria-hidden="true"
          className="absolute top-0.5 bottom-0.5 rounded-[5px] bg-background shadow-sm ring-1 ring-black/5 dark:bg-input dark:ring-white/10"
          style={{ left, width: `calc((100% - 4px) / ${count})` }}
        />
      ) : null}
      {options.map((option) => {
        const name = option.ariaLabel ?? option.label;
        const pressed = option.value === value;
        const Icon = option.icon;
        const off = disabled || option.disabled === true;
        const button = (
          <button
            key={option.value}
            type="button"
            data-slot="segmented-control-item"
            aria-pressed={pressed}
            aria-label={name || undefined}
            title={!option.label && !tooltips && name ? name : undefined}
            disabled={off}
            onClick={() => {
              if (!off) onChange(option.value);
            }}
            className={cn(
              "relative z-10 flex min-w-0 flex-1 items-center justify-center gap-1 rounded-[5px] px-1 font-medium transition-colors",
              pressed ? "text-foreground" : "text-muted-foreground hover:text-foreground",
              off && !disabled && "opacity-45 hover:text-muted-foreground",
            )}
          >
            {Icon ? <Icon size={iconSize} className={cn("shrink-0", option.iconClassName)} aria-hidden="true" /> : null}
            {option.label ? <span className="truncate">{option.label}</span> : null}
          </button>
        );
        if (!tooltips || !name) return button;
        return (
          <Tooltip key={option.value}>
            <TooltipTrigger asChild>{button}</TooltipTrigger>
            <TooltipContent side="bottom" sideOffset={6}>
              {name}
            </TooltipContent>
          </Tooltip>
        );
      })}
    </div>
  );
}
