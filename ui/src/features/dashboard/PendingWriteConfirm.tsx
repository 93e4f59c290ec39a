// The one confirm dialog of the dashboard's writes: its title, text and
// button come from the write waiting for it, and its button sends that write.
import type { TFunction } from "i18next";
import { memo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import type { EnvFileDetail } from "../../lib/types";
import { MODE_TEXTS, toolTargetPath } from "./env-tools/toolForm";
import type { PendingWrite } from "./pendingWrite";

export interface PendingWriteConfirmProps {
  /** The write waiting for the confirm; none closes the dialog. */
  pending: PendingWrite | null;
  envFiles: readonly EnvFileDetail[];
  onCancel: () => void;
  /** Runs the write, answering its failure's text or null; the dialog stays open until the owner drops it. */
  onConfirm: (write: PendingWrite) => Promise<string | null>;
  /** Where the focus goes once the dialog has closed, if the owner names a place. */
  focusOnClose: () => HTMLElement | null;
}

interface ConfirmTexts {
  title: string;
  description: ReactNode;
  confirmLabel: string;
  destructive?: boolean;
}

function textsOf(write: PendingWrite, t: TFunction<["dashboard", "common"]>, envFiles: readonly EnvFileDetail[]): ConfirmTexts {
  switch (write.kind) {
    case "add":
    case "edit":
    case "delete":
      return {
        title: t(`${write.kind}ConfirmTitle`),
        description: t(`${write.kind}ConfirmDesc`, { key: write.keyName, path: write.path }),
        confirmLabel: t(`${write.kind}ConfirmAction`),
        destructive: write.kind === "delete",
      };
    case "reorder":
      return {
        title: t("reorderConfirmTitle"),
        description: t("reorderConfirmDesc", { path: write.path }),
        confirmLabel: t("reorderConfirmAction"),
      };
    case "tool":
      return {
        title: t(MODE_TEXTS[write.action.mode][0]),
        description: (
          <>
            {t("tools.confirmDesc")}
            <span data-testid="tool-confirm-path" className="mt-1 block font-mono text-xs wrap-anywhere text-foreground">
              {toolTargetPath(write.action, envFiles)}
            </span>
          </>
        ),
        confirmLabel: t("tools.confirmAction"),
      };
  }
}

/** The confirm of every dashboard write, its texts and its action taken from the write. */
export const PendingWriteConfirm = memo(function PendingWriteConfirm({
  pending,
  envFiles,
  onCancel,
  onConfirm,
  focusOnClose,
}: PendingWriteConfirmProps) {
  const { t } = useTranslation(["dashboard", "common"]);
  // Closed, the dialog keeps showing what it showed while it fades out.
  const texts = pending ? textsOf(pending, t, envFiles) : { title: "", description: "", confirmLabel: "" };
  return (
    <ConfirmDialog
      open={pending !== null}
      destructive={texts.destructive ?? false}
      title={texts.title}
      description={texts.description}
      confirmLabel={texts.confirmLabel}
      cancelLabel={t("common:cancel")}
      onCancel={onCancel}
      onConfirm={() => (pending ? onConfirm(pending) : undefined)}
      focusOnClose={focusOnClose}
    />
  );
});
