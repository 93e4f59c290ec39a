// Colours of the small status chips shared by the findings list and the
// compare matrix.
export type ChipTone = "danger" | "muted" | "good" | "neutral";

export function statusTone(value: string): ChipTone {
  switch (value) {
    case "error":
    case "missing":
    case "different":
      return "danger";
    case "warning":
    case "empty":
    case "placeholder":
      return "muted";
    case "same":
    case "present":
      return "good";
    default:
      return "neutral";
  }
}

export const CHIP_TONE_CLASSES: Record<ChipTone, string> = {
  danger: "border-destructive/30 bg-destructive/10 text-destructive",
  muted: "border-border bg-muted text-muted-foreground",
  good: "border-primary/30 bg-primary/10 text-primary",
  neutral: "border-border bg-muted/40 text-muted-foreground",
};
