import { Badge } from "../ui/badge";
import { Tooltip } from "../ui/tooltip";
import { cn } from "../ui/utils";

// Production stands out; the example, default and local files are quiet.
function chipColours(mode: string): string {
  switch (mode) {
    case "EXAMPLE":
    case "LOCAL":
      return "bg-muted text-muted-foreground";
    case "DEFAULT":
      return "bg-primary/10 text-primary";
    case "PRODUCTION":
      return "bg-destructive/15 text-destructive";
    default:
      return "bg-secondary text-secondary-foreground";
  }
}

/**
 * The mode of an env file as a small chip; the label is shown as given. Where
 * the room is short it gives way and is cut with an ellipsis; its tooltip
 * holds the whole label.
 */
export function ModeChip({ mode, selected = false }: { mode: string; selected?: boolean }) {
  return (
    <Tooltip label={mode}>
      <Badge
        variant="outline"
        data-mode={mode}
        className={cn(
          "max-w-full min-w-0 shrink justify-start border-transparent px-1.5 font-mono text-[10px]",
          selected ? "bg-background/20 text-current" : chipColours(mode),
        )}
      >
        <span className="truncate">{mode}</span>
      </Badge>
    </Tooltip>
  );
}
