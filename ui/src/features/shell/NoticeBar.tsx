import { CircleAlert, CircleCheck, Info, X } from "lucide-react";

import { Tooltip } from "../../components/ui/tooltip";
import { useAnyModalShown } from "../../components/ui/modal-layer";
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
  // Raised over an open dialog and its overlay (and taking the pointer the
  // dialog takes from the page), so that the failure of the dialog's
  // operation, which keeps it open, can be read; otherwise in the page's own
  // layer, under the search results.
  const overDialogs = useAnyModalShown();
  if (message === "") return null;
  const { Icon, className } = kind === "error" || kind === "success" ? LOOKS[kind] : LOOKS.info;
  return (
    // The tints are translucent: the page's background under them, also over an overlay.
    <div className={cn("bg-background", overDialogs && "pointer-events-auto relative z-60")}>
      <div
        role="status"
        data-testid="notice-bar"
        data-kind={kind === "error" || kind === "success" ? kind : "info"}
        data-over-dialogs={overDialogs || undefined}
        // A long text wraps onto further lines; the icon and the dismiss
        // button stay level with its first line, as they stand beside one.
        className={cn("flex items-start gap-2 border-b px-4 py-2 text-sm", className)}
      >
        <Icon className="mt-1 size-4 shrink-0" />
        <span data-testid="notice-text" className="min-w-0 flex-1 py-0.5 wrap-break-word">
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
    </div>
  );
}
