// Offers an update, follows its download and reports a failed check. The
// dialog's buttons never close it by themselves: a download or install must
// not be hidden while it runs, and the state decides when closing is allowed.
import { useTranslation } from "react-i18next";

import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../components/ui/alert-dialog";
import type { UpdateState } from "../../state";

const RUNNING = new Set(["checking", "downloading", "installing"]);

export function UpdateDialog({ updater }: { updater: UpdateState }) {
  const { t } = useTranslation("updater");
  const { status, downloadPercent } = updater;

  let line = "";
  switch (status) {
    case "checking":
      line = t("checking");
      break;
    case "available":
      line = t("available", { current: updater.currentVersion, next: updater.nextVersion });
      break;
    case "downloading":
      line = downloadPercent === null ? t("downloading") : t("downloadingProgress", { progress: downloadPercent });
      break;
    case "installing":
      line = t("installing");
      break;
    case "up-to-date":
      line = t("upToDate", { version: updater.currentVersion });
      break;
    case "failed":
      line = t("failed");
      break;
  }

  return (
    <AlertDialog
      open={updater.dialogOpen}
      onOpenChange={(open) => {
        if (!open) updater.closeDialog();
      }}
    >
      <AlertDialogContent data-testid="update-dialog" data-status={status}>
        <AlertDialogHeader>
          <AlertDialogTitle>{status === "available" ? t("newVersion") : t("title")}</AlertDialogTitle>
          <AlertDialogDescription data-testid="update-line">{line}</AlertDialogDescription>
        </AlertDialogHeader>
        {status === "available" && updater.releaseNotes !== "" && (
          <div
            data-testid="update-notes"
            className="max-h-48 overflow-y-auto rounded-lg bg-muted/50 p-3 text-xs whitespace-pre-wrap"
          >
            {updater.releaseNotes}
          </div>
        )}
        {status === "downloading" && (
          <div className="h-2 w-full overflow-hidden rounded-full bg-muted" role="progressbar" aria-valuenow={downloadPercent ?? undefined}>
            <div className="h-full bg-primary transition-all" style={{ width: `${downloadPercent ?? 15}%` }} />
          </div>
        )}
        <AlertDialogFooter>
          <AlertDialogCancel disabled={RUNNING.has(status)}>
            {status === "available" ? t("later") : t("close")}
          </AlertDialogCancel>
          {status === "available" && (
            <AlertDialogAction
              onClick={(event) => {
                event.preventDefault();
                void updater.installUpdate();
              }}
            >
              {t("updateAndRestart")}
            </AlertDialogAction>
          )}
          {status === "failed" && (
            <AlertDialogAction
              onClick={(event) => {
                event.preventDefault();
                void updater.checkForUpdate();
              }}
            >
              {t("retry")}
            </AlertDialogAction>
          )}
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
