import { cn } from "../../components/ui";
import { CHIP_TONE_CLASSES, statusTone } from "./chipTone";

/** A small bordered label coloured by the status it names. */
export function StatusChip({ value, children, className }: { value: string; children?: React.ReactNode; className?: string }) {
  return (
    <span
      data-status={value}
      className={cn(
        "inline-flex h-5 shrink-0 items-center rounded-md border px-1.5 font-mono text-[10px] whitespace-nowrap",
        CHIP_TONE_CLASSES[statusTone(value)],
        className,
      )}
    >
      {children ?? value}
    </span>
  );
}
