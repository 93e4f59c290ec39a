// The dashboard's right card: the active env file's header with the key
// filter and the buttons, the production warning, the entry table with its
// add row, and the file's parse issues. Every write it asks for goes to the
// dashboard's confirm first.
import { FilePlus, Plus, RefreshCw, Search, ShieldAlert, Table2 } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { classifyEnvFile, isNotOnDisk, ModeChip } from "../../components/env-files";
import { Badge, Button, Card, cn, Input, Tooltip, useFocusTarget } from "../../components/ui";
import type { EnvFileDetail, MaskedEnvEntry } from "../../lib/types";
import type { AppState } from "../../state/appState";
import type { AddRow } from "./entries/addRow";
import { EntryTable } from "./entries/EntryTable";
import { focusNames } from "./entries/focusNames";
import { ParseIssuePanel } from "./entries/ParseIssuePanel";
import { reorderItems } from "./entries/reorder";
import type { DialogMode } from "./env-tools/toolForm";
import type { PendingWrite } from "./pendingWrite";
import { bringFocusedIntoView, shownFileKey, useScrollHome, useViewWidth } from "./cardScroll";

export interface EntryCardProps {
  state: AppState;
  /** The active file's entries that pass the key filter, in the file's order. */
  rows: readonly MaskedEnvEntry[];
  /** A write waits for its confirm. */
  anyPending: boolean;
  addRow: AddRow;
  onRequest: (write: PendingWrite) => void;
  onOpenTool: (mode: DialogMode) => void;
}

export function EntryCard({ state, rows, anyPending, addRow, onRequest, onOpenTool }: EntryCardProps) {
  const { t } = useTranslation("dashboard");
  const { activeEnvFile, revealedValues, revealedExpirations, editingEntry, setEditingEntry, envFilter, setEnvFilter } = state;
  const entryCard = useRef<HTMLDivElement>(null);
  useScrollHome(entryCard, shownFileKey(state.detail?.project.id, activeEnvFile?.id));
  useViewWidth(entryCard);

  // The card's clock; renewed at once when a value is revealed (before the
  // first paint, so the countdown starts at 12s), then every second while
  // any value is held.
  const [now, setNow] = useState(() => Date.now());
  useLayoutEffect(() => {
    if (revealedValues.size === 0) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [revealedValues]);

  const activeEntries = activeEnvFile?.entries;
  const activeFilePath = activeEnvFile?.relative_path;
  const activeKind = useMemo(() => (activeFilePath !== undefined ? classifyEnvFile(activeFilePath) : null), [activeFilePath]);
  const production = activeKind?.risk === "production";
  const activePath = activeEnvFile?.relative_path ?? ".env";

  // Read through a ref so that typing in the edit does not give every row a
  // new handler (the rows are drawn again only when their own data changes).
  const latest = useRef({ editingEntry, activeEntries, activePath, onRequest });
  latest.current = { editingEntry, activeEntries, activePath, onRequest };
  const requestSaveEdit = useCallback(() => {
    const { editingEntry: edit, activeEntries: entries, activePath: path, onRequest: request } = latest.current;
    if (!edit) return;
    const entry = entries?.find((candidate) => candidate.id === edit.id);
    request({ kind: "edit", id: edit.id, keyName: entry?.key_name ?? "", path });
  }, []);

  // The header's parts are drawn again only when their own data changes, not
  // on every keystroke in the key filter.
  const { rescanProject } = state;
  const rescan = useCallback(() => void rescanProject(), [rescanProject]);
  const latestTool = useRef(onOpenTool);
  latestTool.current = onOpenTool;
  const openTool = useCallback((mode: DialogMode) => latestTool.current(mode), []);
  const { openFrom: openAddRowFrom } = addRow;
  const openAddRow = useCallback(() => openAddRowFrom(focusNames.addKey), [openAddRowFrom]);
  const footerTarget = useFocusTarget(focusNames.addKeyFooter);
  const keyFilterTarget = useFocusTarget(focusNames.keyFilter);

  const requestDelete = useCallback(
    (entry: MaskedEnvEntry) => onRequest({ kind: "delete", id: entry.id, keyName: entry.key_name, path: activePath }),
    [activePath, onRequest],
  );

  const onDrop = useCallback(
    (draggedId: string, targetId: string | null) => {
      if (!activeEnvFile) return;
      const items = reorderItems(activeEnvFile.entries, draggedId, targetId);
      if (items) {
        onRequest({ kind: "reorder", envFileId: activeEnvFile.id, path: activeEnvFile.relative_path, items, movedId: draggedId });
      }
    },
    [activeEnvFile, onRequest],
  );

  return (
    <Card
      ref={entryCard}
      data-testid="entry-card"
      data-production={production}
      onFocus={(event) => bringFocusedIntoView(event.target)}
      // A cell scrolled into view stops under the table's sticky header and
      // between its columns that stay at the card's left and right edges
      // (the drag handle and the key; the actions), not behind them. Those
      // columns stack over the scrolled cells inside the card only, under
      // the page's dialogs and panels.
      className={cn(
        "entry-columns isolate min-h-0 scroll-pt-8 gap-0 overflow-auto py-0",
        production && "ring-destructive/50",
      )}
    >
      {/* As wide as the table: the table alone moves when the card scrolls
          sideways, while the header, the warning, the footer and the issues
          stay in the card's visible part. */}
      <div className="flex w-max min-w-full shrink-0 flex-col">
        <div className="entry-view-width flex shrink-0 flex-wrap items-start justify-between gap-3 border-b p-4">
          <ActiveFileHeading activeEnvFile={activeEnvFile} activeKind={activeKind} anyPending={anyPending} />
          <div className="flex flex-wrap items-center gap-2">
            <div className="relative w-40 md:w-52">
              <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
              <Input
                ref={keyFilterTarget}
                data-testid="env-filter"
                className="pl-7 font-mono text-xs"
                placeholder={t("filterKeys")}
                value={envFilter}
                onChange={(event) => setEnvFilter(event.target.value)}
              />
            </div>
            <FileActions
              hasFile={activeEnvFile !== null}
              canCompare={state.sortedEnvFiles.length >= 2}
              onRescan={rescan}
              onOpenTool={openTool}
              onAddKey={openAddRow}
            />
          </div>
        </div>

        <div className="flex shrink-0 flex-col" data-testid="entry-body">
          {production && (
            <div
              data-testid="production-warning"
              className="entry-view-width flex items-center gap-2 bg-destructive/10 px-4 py-2 text-xs text-destructive"
            >
              <ShieldAlert className="size-4 shrink-0" />
              {t("productionWarning")}
            </div>
          )}
          {activeEnvFile && (
            <>
              <EntryTable
                rows={rows}
                editingEntry={editingEntry}
                revealedValues={revealedValues}
                revealedExpirations={revealedExpirations}
                now={now}
                setEditingEntry={setEditingEntry}
                onReveal={state.reveal}
                onStartEdit={state.startEdit}
                onRequestSaveEdit={requestSaveEdit}
                onRequestDeleteKey={requestDelete}
                onDrop={onDrop}
                scrollRef={entryCard}
                addRow={addRow.rowProps(onRequest)}
              />
              {!addRow.open && (
                <div className="entry-view-width p-2">
                  <Button
                    ref={footerTarget}
                    variant="ghost"
                    data-testid="add-key-footer"
                    className="w-full justify-center"
                    onClick={() => openAddRowFrom(focusNames.addKeyFooter)}
                  >
                    <Plus />
                    {t("addKey")}
                  </Button>
                </div>
              )}
              <ParseIssuePanel issues={activeEnvFile.parse_issues} className="entry-view-width" />
            </>
          )}
        </div>
      </div>
    </Card>
  );
}

interface ActiveFileHeadingProps {
  activeEnvFile: EnvFileDetail | null;
  activeKind: ReturnType<typeof classifyEnvFile> | null;
  anyPending: boolean;
}

// The badge's colours: Pending Approval while a write waits for
// its confirm, else the file's state, Synced, or Not on disk for a file that
// only the workspace holds (a hollow dot: nothing on disk to follow).
const BADGES = {
  pending: { tone: "bg-muted text-muted-foreground", dot: "animate-pulse bg-muted-foreground" },
  notOnDisk: { tone: "bg-muted text-muted-foreground", dot: "border border-muted-foreground" },
  synced: { tone: "border-primary/30 bg-primary/10 text-primary", dot: "animate-pulse bg-primary" },
} as const;

const ActiveFileHeading = memo(function ActiveFileHeading({ activeEnvFile, activeKind, anyPending }: ActiveFileHeadingProps) {
  const { t } = useTranslation("dashboard");
  const notOnDisk = activeEnvFile !== null && isNotOnDisk(activeEnvFile);
  const state = anyPending ? "pending" : notOnDisk ? "notOnDisk" : "synced";
  const badge = BADGES[state];
  const notOnDiskText = t("notOnDisk");
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <div className="flex min-w-0 items-center gap-2">
        {activeKind && <ModeChip mode={activeKind.mode_label} />}
        <span data-testid="active-file" className="truncate font-mono text-sm font-bold">
          {activeEnvFile ? activeEnvFile.relative_path : t("noEnvFileSelected")}
        </span>
        <Badge
          variant="outline"
          data-testid="approval-badge"
          data-state={state}
          className={cn("gap-1.5 font-mono text-[10px] uppercase", badge.tone)}
        >
          <span className={cn("size-1.5 rounded-full", badge.dot)} />
          {anyPending ? t("pendingApproval") : notOnDisk ? notOnDiskText : t("synced")}
        </Badge>
      </div>
      {activeEnvFile && (
        <span data-testid="active-file-summary" className="font-mono text-[11px] text-muted-foreground">
          {`${activeEnvFile.entries.length} ${t("keys")} • ${notOnDisk ? notOnDiskText : `Hash: ${activeEnvFile.file_hash.slice(0, 10)}`}`}
        </span>
      )}
    </div>
  );
});

interface FileActionsProps {
  hasFile: boolean;
  canCompare: boolean;
  onRescan: () => void;
  onOpenTool: (mode: DialogMode) => void;
  onAddKey: () => void;
}

const FileActions = memo(function FileActions({ hasFile, canCompare, onRescan, onOpenTool, onAddKey }: FileActionsProps) {
  const { t } = useTranslation("dashboard");
  const fileActionsTarget = useFocusTarget(focusNames.fileActions);
  const addKeyTarget = useFocusTarget(focusNames.addKey);
  return (
    <>
      <Tooltip label={t("rescanDisk")}>
        <Button variant="outline" data-testid="rescan-disk" onClick={onRescan}>
          <RefreshCw />
          {t("rescanDisk")}
        </Button>
      </Tooltip>
      <Button
        variant="outline"
        data-testid="open-compare"
        disabled={!canCompare}
        onClick={() => onOpenTool("compare")}
      >
        <Table2 />
        {t("tools.compare")}
      </Button>
      <Button
        ref={fileActionsTarget}
        variant="outline"
        data-testid="open-file-actions"
        disabled={!hasFile}
        onClick={() => onOpenTool("createExisting")}
      >
        <FilePlus />
        {t("tools.fileActions")}
      </Button>
      <Button ref={addKeyTarget} data-testid="add-key" disabled={!hasFile} onClick={onAddKey}>
        <Plus />
        {t("addKey")}
      </Button>
    </>
  );
});
