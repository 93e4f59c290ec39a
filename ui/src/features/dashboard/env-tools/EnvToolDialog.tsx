import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";

import { Button, cn, focusInsteadOnClose, Input, ModalMark, ringWhenOpenedByKey } from "../../../components/ui";
import type { ComparisonResult, EnvFileDetail, ValueMode } from "../../../lib/types";
import { CompareMatrix } from "./CompareMatrix";
import {
  MODE_TEXTS,
  reviewToolForm,
  TOOL_MODES,
  toggleCompared,
  type PendingToolAction,
  type ToolForm,
  type ToolMode,
} from "./toolForm";

const TABS = {
  createExisting: "tools.createExistingTab",
  createExample: "tools.createExampleTab",
  missing: "tools.missingTab",
  export: "tools.exportTab",
} as const satisfies Record<ToolMode, string>;

export interface EnvToolDialogProps {
  /** The open form, or null while the dialog is closed. */
  form: ToolForm | null;
  setForm: (form: ToolForm) => void;
  /** Opens another mode with its defaults (a tab). */
  onSwitchMode: (mode: ToolMode) => void;
  onClose: () => void;
  envFiles: readonly EnvFileDetail[];
  compareMatrix: ComparisonResult | null;
  onCompare: (envFileIds: string[]) => void;
  onReview: (action: PendingToolAction) => void;
  /** The control the focus goes back to when the dialog closes. */
  focusOnClose: () => HTMLElement | null;
}

const selectClass =
  "h-8 w-full rounded-lg border border-input bg-transparent px-2 font-mono text-xs outline-none focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30";

/** Compare and the four file tools in one modal; only its own buttons close it. */
export const EnvToolDialog = memo(function EnvToolDialog({ form, setForm, onSwitchMode, onClose, envFiles, compareMatrix, onCompare, onReview, focusOnClose }: EnvToolDialogProps) {
  const { t } = useTranslation(["dashboard", "common"]);
  const mode = form?.mode ?? "compare";
  const [title, description, action] = MODE_TEXTS[mode];
  const keep = (event: Event) => event.preventDefault();

  const act = () => {
    if (!form) return;
    if (form.mode === "compare") {
      if (form.compareSelection.length < 2) {
        setForm({ ...form, error: t("tools.compareMin") });
        return;
      }
      setForm({ ...form, error: "" });
      onCompare(form.compareSelection);
      return;
    }
    const outcome = reviewToolForm(form, form.mode, envFiles);
    if (outcome.kind === "error") {
      const text =
        outcome.problem === "selectSourceTarget"
          ? t("tools.selectSourceTarget")
          : t(`createEnvFile.validation.${outcome.problem}`);
      setForm({ ...form, error: text, note: "" });
      return;
    }
    if (outcome.kind === "noneMissing") {
      const { targetPath: target, examplePath: example } = outcome;
      setForm({ ...form, error: "", note: t("tools.noKeyMissing", { target, example }) });
      return;
    }
    setForm({ ...form, error: "", note: "" });
    if (outcome.kind === "action") onReview(outcome.action);
  };

  const fileOptions = (value: string) => (
    <>
      {!envFiles.some((file) => file.id === value) && <option value="" />}
      {envFiles.map((file) => (
        <option key={file.id} value={file.id}>
          {file.relative_path}
        </option>
      ))}
    </>
  );

  return (
    <DialogPrimitive.Root open={form !== null}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-background/70 backdrop-blur-sm" />
        <DialogPrimitive.Content
          data-testid="env-tool-dialog"
          aria-labelledby="env-tool-title"
          onEscapeKeyDown={keep}
          onPointerDownOutside={keep}
          onInteractOutside={keep}
          onOpenAutoFocus={ringWhenOpenedByKey}
          // No trigger of its own to go back to: the control that opened it.
          onCloseAutoFocus={(event) => void focusInsteadOnClose(event, focusOnClose())}
          className="fixed top-1/2 left-1/2 z-40 flex max-h-[86vh] w-[calc(100%-2rem)] max-w-3xl -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-xl bg-popover text-popover-foreground shadow-lg ring-1 ring-foreground/10 outline-none"
        >
          <ModalMark />
          {form && (
            <>
              <div className="flex items-start justify-between gap-4 border-b p-4">
                <div className="grid min-w-0 gap-1">
                  <DialogPrimitive.Title id="env-tool-title" className="text-base font-medium">
                    {t(title)}
                  </DialogPrimitive.Title>
                  <DialogPrimitive.Description className="text-sm text-muted-foreground">
                    {t(description)}
                  </DialogPrimitive.Description>
                </div>
                <Button
                  size="icon-sm"
                  variant="ghost"
                  title={t("common:cancel")}
                  aria-label={t("common:cancel")}
                  data-testid="env-tool-close"
                  onClick={onClose}
                >
                  <X />
                </Button>
              </div>

              <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
                {form.mode === "compare" ? (
                  <>
                    <div className="grid gap-2 sm:grid-cols-2">
                      {envFiles.map((file) => (
                        <label key={file.id} className="flex items-center gap-2 rounded-lg border px-2 py-1.5">
                          <input
                            type="checkbox"
                            data-testid={`compare-pick-${file.id}`}
                            checked={form.compareSelection.includes(file.id)}
                            onChange={() => setForm({ ...form, compareSelection: toggleCompared(form.compareSelection, file.id) })}
                          />
                          <span className="min-w-0 font-mono text-xs wrap-anywhere">{file.relative_path}</span>
                        </label>
                      ))}
                    </div>
                    <ErrorLine text={form.error} />
                    {compareMatrix && <CompareMatrix matrix={compareMatrix} />}
                  </>
                ) : (
                  <>
                    <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
                      {TOOL_MODES.map((tab) => (
                        <Button
                          key={tab}
                          variant={tab === form.mode ? "default" : "outline"}
                          aria-pressed={tab === form.mode}
                          data-testid={`env-tool-tab-${tab}`}
                          onClick={() => onSwitchMode(tab)}
                        >
                          {t(TABS[tab])}
                        </Button>
                      ))}
                    </div>
                    <div className="grid gap-3 sm:grid-cols-2">
                      <label className="grid gap-1 text-xs">
                        <span className="text-muted-foreground">
                          {t(form.mode === "createExample" || form.mode === "missing" ? "tools.exampleLabel" : "tools.sourceLabel")}
                        </span>
                        <select
                          data-testid="env-tool-source"
                          className={selectClass}
                          value={form.source}
                          onChange={(event) => setForm({ ...form, source: event.target.value, note: "" })}
                        >
                          {fileOptions(form.source)}
                        </select>
                      </label>
                      {form.mode === "missing" ? (
                        <label className="grid gap-1 text-xs">
                          <span className="text-muted-foreground">{t("tools.targetFileLabel")}</span>
                          <select
                            data-testid="env-tool-target-file"
                            className={selectClass}
                            value={form.targetFile}
                            onChange={(event) => setForm({ ...form, targetFile: event.target.value, note: "" })}
                          >
                            {fileOptions(form.targetFile)}
                          </select>
                        </label>
                      ) : (
                        <label className="grid gap-1 text-xs">
                          <span className="text-muted-foreground">{t("tools.targetPathLabel")}</span>
                          <Input
                            data-testid="env-tool-target-path"
                            className="font-mono"
                            placeholder={form.mode === "createExisting" ? ".env.copy" : ".env.local"}
                            value={form.targetPath}
                            onChange={(event) => setForm({ ...form, targetPath: event.target.value, error: "" })}
                          />
                        </label>
                      )}
                      {form.mode !== "createExisting" && (
                        <div className="grid gap-1 text-xs sm:col-span-2">
                          <span className="text-muted-foreground">{t("tools.valueModeLabel")}</span>
                          <div className="flex gap-2">
                            {(["empty", "placeholder"] as const satisfies readonly ValueMode[]).map((valueMode) => (
                              <Button
                                key={valueMode}
                                size="sm"
                                variant={form.valueMode === valueMode ? "default" : "outline"}
                                aria-pressed={form.valueMode === valueMode}
                                data-testid={`env-tool-value-${valueMode}`}
                                onClick={() => setForm({ ...form, valueMode })}
                              >
                                {t(valueMode === "empty" ? "tools.emptyMode" : "tools.placeholderMode")}
                              </Button>
                            ))}
                          </div>
                        </div>
                      )}
                    </div>
                    <ErrorLine text={form.error} />
                    <NoteLine text={form.note} />
                  </>
                )}
              </div>

              <div className="flex justify-end gap-2 border-t bg-muted/50 p-4">
                <Button variant="outline" data-testid="env-tool-cancel" onClick={onClose}>
                  {t("common:cancel")}
                </Button>
                <Button data-testid="env-tool-action" onClick={act}>
                  {t(action)}
                </Button>
              </div>
            </>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
});

// Told as the error line is (it comes in place of the confirm that Review
// would open), in the quiet colour: nothing is wrong.
function NoteLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" data-testid="env-tool-note" className="text-sm wrap-anywhere text-muted-foreground">
      {text}
    </p>
  );
}

function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" data-testid="env-tool-error" className={cn("text-sm wrap-anywhere text-destructive")}>
      {text}
    </p>
  );
}
