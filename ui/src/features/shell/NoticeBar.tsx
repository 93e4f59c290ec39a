import { CircleAlert, CircleCheck, Info, X } from "lucide-react";

import { Tooltip } from "../../components/ui/tooltip";
import { cn } from "../../components/ui/utils";
import type { NoticeKind } from "../../state";

export interface NoticeBarProps {
  message: string;
  kind: NoticeKind;
  onDismiss?: () => void;
}

const LOOKS = {
  error: { Icon: CircleAlert, className: "border-destructive/20 bg-destructive/10 text-destructive" },
  success: { Icon: CircleCheck, className: "border-primary/20 bg-primary/10 text-primary" },
  info: { Icon: Info, className: "bg-muted text-muted-foreground" },
};

export function NoticeBar({ message, kind, onDismiss }: NoticeBarProps) {
  if (message === "") return null;
  const { Icon, className } = kind === "error" || kind === "success" ? LOOKS[kind] : LOOKS.info;
  return (
    <div
      role="status"
      data-testid="notice-bar"
      data-kind={kind === "error" || kind === "success" ? kind : "info"}
      className={cn("flex items-center gap-2 border-b px-4 py-2 text-sm", className)}
    >
      <Icon className="size-4 shrink-0" />
      <span data-testid="notice-text" className="min-w-0 flex-1 truncate">
        {message}
      </span>
      {onDismiss && (
        <Tooltip label="Dismiss notification">
          <button
            type="button"
            aria-label="Dismiss notification"
            data-testid="dismiss-notice"
            onClick={onDismiss}
            className="flex size-6 shrink-0 items-center justify-center rounded-md opacity-70 hover:opacity-100"
          >
            <X className="size-3.5" />
          </button>
        </Tooltip>
      )}
    </div>
  );
}
