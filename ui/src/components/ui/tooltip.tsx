// A short label shown beside a control on hover or keyboard focus.
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import type { ComponentProps, ReactNode } from "react";

import { cn } from "./utils";

export const TooltipProvider = TooltipPrimitive.Provider;

type TooltipProps = Omit<ComponentProps<typeof TooltipPrimitive.Trigger>, "asChild"> & {
  label: string;
  children: ReactNode;
  /** Classes of the label's box. */
  className?: string;
};

/**
 * Wraps one control. Props given to the tooltip itself (as by another
 * `asChild` trigger around it) pass on to that control.
 */
export function Tooltip({ label, children, className, ...triggerProps }: TooltipProps) {
  return (
    <TooltipPrimitive.Root>
      <TooltipPrimitive.Trigger asChild {...triggerProps}>
        {children}
      </TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content
          data-slot="tooltip-content"
          sideOffset={4}
          className={cn(
            "z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background shadow-md animate-overlay",
            className,
          )}
        >
          {label}
        </TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}
