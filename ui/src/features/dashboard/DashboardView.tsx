// The main area of the app shell while a project is loaded: the summary
// strip, the card of the file tree with its findings, and the card of the
// active env file. The view keeps no project data; it owns only what waits
// for the user: the one write waiting for its confirm, the add row and the
// env-tool dialog's form.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { cn, FocusTargetsProvider, TooltipProvider, useFocusTargetsOrOwn, type FocusTargets } from "../../components/ui";
import { displayPath } from "../../lib/displayPath";
import type { MaskedEnvEntry } from "../../lib/types";
import { useAppState, type AppState } from "../../state/appState";
import { EntryCard } from "./EntryCard";
import { useAddRow } from "./entries/addRow";
import { filterEntries } from "./entries/filter";
import { focusNames } from "./entries/focusNames";
import { EnvToolDialog } from "./env-tools/EnvToolDialog";
import { toolDefaults, type DialogMode, type PendingToolAction, type ToolForm } from "./env-tools/toolForm";
import { FilesCard } from "./FilesCard";
import { runWrite, type PendingWrite } from "./pendingWrite";
import { PendingWriteConfirm } from "./PendingWriteConfirm";
import { useWideView } from "./wideView";

/** The dashboard of the selected project, fed from the interface state. */
export function DashboardView() {
  const state = useAppState();
  // The app shell's, so that its search can name a row to focus; a view of its own without one.
  const targets = useFocusTargetsOrOwn();
  if (!state.detail) return null;
  return (
    <FocusTargetsProvider targets={targets}>
      <Dashboard state={state} />
    </FocusTargetsProvider>
  );
}

function Dashboard({ state }: { state: AppState }) {
  const { t } = useTranslation("dashboard");
  const detail = state.detail!;
  const { sortedEnvFiles: envFiles, activeEnvFile, editingEntry, envFilter } = state;
  // The rows of the entry table, which the focus after a delete also goes by.
  const activeEntries = activeEnvFile?.entries;
  const rows = useMemo(() => filterEntries(activeEntries ?? [], envFilter), [activeEntries, envFilter]);

  const [pending, setPending] = useState<PendingWrite | null>(null);
  const [toolForm, setToolForm] = useState<ToolForm | null>(null);
  const targets = useFocusTargetsOrOwn();
  const addRow = useAddRow(activeEnvFile, targets);
  const view = useRef<HTMLDivElement>(null);
  const wide = useWideView(view);

  // An edit that ends while its confirm is open (an external change reset
  // it, or another row took the edit) takes its confirm with it.
  useEffect(() => {
    if (pending?.kind === "edit" && editingEntry?.id !== pending.id) setPending(null);
  }, [editingEntry, pending]);

  // The view's handlers read the state through a ref, so that the parts they
  // go to (the file tree, the dialogs) are not drawn again on every change of
  // the state, such as a keystroke in the key filter.
  const latest = useRef({ state, envFiles, activeEnvFile, rows, addRow });
  latest.current = { state, envFiles, activeEnvFile, rows, addRow };
  // The control that opened the tool dialog (a switch of its tab inside it
  // keeps the first), where the focus goes back when the dialog closes.
  const toolOpener = useRef<HTMLElement | null>(null);
  const openTool = useCallback((mode: DialogMode) => {
    const { state: current, envFiles: files, activeEnvFile: active } = latest.current;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== document.body && !focused.closest('[role="dialog"]')) {
      toolOpener.current = focused;
    }
    setToolForm(toolDefaults(mode, files, active));
    if (mode === "compare") current.clearCompareMatrix();
  }, []);
  const toolOpenerNow = useCallback(
    () => (toolOpener.current?.isConnected ? toolOpener.current : null) ?? targets.get(focusNames.fileActions),
    [targets],
  );
  const closeTool = useCallback(() => setToolForm(null), []);

  // Where the focus goes when a confirm closes after its write: the nearest
  // control of what the user worked on, since the one that opened the
  // confirm (the row's Save, the deleted row, the add row, the tool's form)
  // is gone with the write. None after a cancel, which gives it back.
  const focusAfterWrite = useRef<(() => HTMLElement | null) | null>(null);
  const focusOnClose = useCallback(() => focusAfterWrite.current?.() ?? null, []);
  const request = useCallback((write: PendingWrite) => {
    focusAfterWrite.current = null;
    setPending(write);
  }, []);
  const cancelPending = useCallback(() => {
    focusAfterWrite.current = null;
    setPending(null);
  }, []);
  const reviewTool = useCallback((action: PendingToolAction) => request({ kind: "tool", action }), [request]);
  const { compareSelectedEnvFiles } = state;
  const compare = useCallback((ids: string[]) => void compareSelectedEnvFiles(ids), [compareSelectedEnvFiles]);

  // The confirm acts once per opening; a failed write leaves it, and its
  // write, in place for a retry, and the confirm shows why.
  const confirm = useCallback(
    async (write: PendingWrite) => {
      const { state: current, addRow: row } = latest.current;
      const focusTarget = focusTargetAfter(write, current, latest.current.rows, targets, toolOpenerNow);
      const failure = await runWrite(current, write);
      if (failure !== null) return failure;
      focusAfterWrite.current = focusTarget;
      setPending(null);
      if (write.kind === "add") row.reset();
      if (write.kind === "tool") setToolForm(null);
      return null;
    },
    [targets, toolOpenerNow],
  );

  return (
    <TooltipProvider>
      <div
        ref={view}
        data-testid="dashboard-view"
        data-columns={wide ? 2 : 1}
        className="flex h-full min-h-0 flex-col gap-3 overflow-hidden"
      >
        <div className="flex items-center justify-between gap-3 rounded-lg bg-card/70 px-3 py-2 text-xs text-muted-foreground">
          <div className="flex items-center gap-3">
            <span>
              <span data-testid="summary-file-count" className="font-semibold text-foreground">
                {detail.project.env_file_count}
              </span>{" "}
              {t("envFiles")}
            </span>
            <span className="h-3 w-px bg-border" />
            <span>
              <span data-testid="summary-key-count" className="font-semibold text-foreground">
                {detail.project.key_count}
              </span>{" "}
              {t("keys")}
            </span>
          </div>
          <span data-testid="project-root" className="max-w-[60%] truncate rounded-md bg-muted px-2 py-0.5 font-mono text-[11px]">
            {`Root: ${displayPath(detail.project.root_path)}`}
          </span>
        </div>

        {/* Two columns when the view itself has the room; else one, the left
            card taking at most a third of the height, so the entry card keeps
            the full width. */}
        <div
          className={cn(
            "grid min-h-0 flex-1 gap-3",
            wide ? "grid-cols-[280px_minmax(0,1fr)] grid-rows-[minmax(0,1fr)]" : "grid-cols-1 grid-rows-[fit-content(33%)_minmax(0,1fr)]",
          )}
        >
          <FilesCard
            detail={detail}
            envFiles={envFiles}
            activeEnvFile={activeEnvFile}
            setSelectedEnvFileId={state.setSelectedEnvFileId}
            setEnvFilter={state.setEnvFilter}
          />
          <EntryCard
            state={state}
            rows={rows}
            anyPending={pending !== null}
            addRow={addRow}
            onRequest={request}
            onOpenTool={openTool}
          />
        </div>

        <EnvToolDialog
          form={toolForm}
          setForm={setToolForm}
          onSwitchMode={openTool}
          onClose={closeTool}
          envFiles={envFiles}
          compareMatrix={state.compareMatrix}
          onCompare={compare}
          onReview={reviewTool}
          focusOnClose={toolOpenerNow}
        />
        <PendingWriteConfirm
          pending={pending}
          envFiles={envFiles}
          onCancel={cancelPending}
          onConfirm={confirm}
          focusOnClose={focusOnClose}
        />
      </div>
    </TooltipProvider>
  );
}

// The control the focus goes to once `write` is made, found when the confirm
// closes (the table then shows the write's outcome). What a delete leaves is
// worked out before it, from the rows as the user saw them, in their order.
function focusTargetAfter(
  write: PendingWrite,
  before: AppState,
  shownRows: readonly MaskedEnvEntry[],
  targets: FocusTargets,
  toolOpener: () => HTMLElement | null,
): () => HTMLElement | null {
  const editOf = (entry: { env_file_id: string; key_name: string } | undefined) =>
    entry ? targets.get(focusNames.edit(entry.env_file_id, entry.key_name)) : null;
  switch (write.kind) {
    case "edit": {
      const edited = before.activeEnvFile?.entries.find((entry) => entry.id === write.id);
      return () => editOf(edited);
    }
    case "add":
      return () => editOf({ env_file_id: write.envFileId, key_name: write.keyName });
    case "delete": {
      const at = shownRows.findIndex((entry) => entry.id === write.id);
      const neighbour = at < 0 ? undefined : (shownRows[at + 1] ?? shownRows[at - 1]);
      return () => editOf(neighbour) ?? targets.get(focusNames.addKeyFooter) ?? targets.get(focusNames.addKey);
    }
    case "reorder":
      return () => targets.get(focusNames.handle(write.movedId));
    case "tool":
      return toolOpener;
  }
}
