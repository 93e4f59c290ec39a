// The main area of the app shell while a project is loaded: the summary
// strip, the file tree with its findings, and the card of the active env
// file. The view keeps no project data; it owns only what waits for the
// user: the pending writes and their confirm dialogs, the add row, the
// env-tool dialog's form and the clock of the reveal countdowns.
import { FilePlus, Plus, RefreshCw, Search, ShieldAlert, Table2 } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { classifyEnvFile, ModeChip } from "../../components/env-files";
import { Badge, Button, Card, cn, ConfirmDialog, Input, Tooltip, TooltipProvider } from "../../components/ui";
import type { MaskedEnvEntry, ReorderItem, ValueMode } from "../../lib/types";
import { useAppState, type AppState } from "../../state/appState";
import { newKeyProblem } from "../entries/newKey";
import { EntryTable } from "../entries/EntryTable";
import { ParseIssuePanel } from "../entries/ParseIssuePanel";
import { reorderItems } from "../entries/reorder";
import { EnvToolDialog } from "../envTools/EnvToolDialog";
import { toolDefaults, toolTargetPath, type DialogMode, type PendingToolAction, type ToolForm } from "../envTools/toolForm";
import { displayPath } from "./displayPath";
import { FileTree } from "./FileTree";
import { buildFileTree } from "./fileTree";
import { filterEntries } from "./filter";
import { projectFindings, type Finding } from "./findings";
import { FindingsList } from "./FindingsList";
import { useWideView } from "./wideView";

interface PendingAdd {
  envFileId: string;
  path: string;
  keyName: string;
  value: string;
}
interface PendingEdit {
  id: string;
  keyName: string;
  path: string;
  value: string;
}
interface PendingReorder {
  envFileId: string;
  path: string;
  items: ReorderItem[];
}
interface PendingDelete {
  id: string;
  keyName: string;
  path: string;
}

/** The dashboard of the selected project, fed from the interface state. */
export function DashboardView() {
  const state = useAppState();
  if (!state.detail) return null;
  return <Dashboard state={state} />;
}

function Dashboard({ state }: { state: AppState }) {
  const { t } = useTranslation(["dashboard", "common"]);
  const detail = state.detail!;
  const envFiles = state.sortedEnvFiles;
  const activeEnvFile = state.activeEnvFile;
  const {
    revealedValues,
    revealedExpirations,
    editingEntry,
    setEditingEntry,
    setSelectedEnvFileId,
    setEnvFilter,
    envFilter,
  } = state;

  const [pendingAdd, setPendingAdd] = useState<PendingAdd | null>(null);
  const [pendingEdit, setPendingEdit] = useState<PendingEdit | null>(null);
  const [pendingReorder, setPendingReorder] = useState<PendingReorder | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PendingDelete | null>(null);
  const [pendingTool, setPendingTool] = useState<PendingToolAction | null>(null);
  const [addOpen, setAddOpen] = useState(false);
  const [addKey, setAddKey] = useState("");
  const [addValue, setAddValue] = useState("");
  const [addProblem, setAddProblem] = useState("");
  const [toolForm, setToolForm] = useState<ToolForm | null>(null);
  const entryCard = useRef<HTMLDivElement>(null);
  const view = useRef<HTMLDivElement>(null);
  const wide = useWideView(view);

  // The view clock; renewed at once when a value is revealed (before the
  // first paint, so the countdown starts at 12s), then every second while
  // any value is held.
  const [now, setNow] = useState(() => Date.now());
  useLayoutEffect(() => {
    if (revealedValues.size === 0) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [revealedValues]);

  // The confirm dialog acts once per opening; a failed write leaves its
  // record, and the dialog, in place for a retry.
  const confirmWith = async <T extends object>(record: T | null, write: (record: T) => Promise<boolean>, done: () => void) => {
    if (record && (await write(record))) done();
  };

  // An edit that ends while its confirm is open (an external change reset
  // it, or another row took the edit) takes its confirm with it.
  useEffect(() => {
    if (pendingEdit && editingEntry?.id !== pendingEdit.id) setPendingEdit(null);
  }, [editingEntry, pendingEdit]);

  // The add row's refusal names a file; another file needs its own check.
  const activeId = activeEnvFile?.id;
  useEffect(() => setAddProblem(""), [activeId]);

  const tree = useMemo(() => buildFileTree(envFiles), [envFiles]);
  const findings = useMemo(() => projectFindings(detail), [detail]);
  const activeEntries = activeEnvFile?.entries;
  const rows = useMemo(() => filterEntries(activeEntries ?? [], envFilter), [activeEntries, envFilter]);
  const activeKind = activeEnvFile ? classifyEnvFile(activeEnvFile.relative_path) : null;
  const production = activeKind?.risk === "production";
  const activePath = activeEnvFile?.relative_path ?? ".env";
  const anyPending = Boolean(pendingAdd || pendingEdit || pendingReorder || pendingDelete || pendingTool);

  // Read through a ref so that typing in the edit does not give every row a
  // new handler (the rows are drawn again only when their own data changes).
  const latest = useRef({ editingEntry, activeEntries, activePath });
  latest.current = { editingEntry, activeEntries, activePath };
  const requestSaveEdit = useCallback(() => {
    const { editingEntry: edit, activeEntries: entries, activePath: path } = latest.current;
    if (!edit) return;
    const entry = entries?.find((candidate) => candidate.id === edit.id);
    setPendingEdit({ id: edit.id, keyName: entry?.key_name ?? "", path, value: edit.value });
  }, []);

  const requestDelete = useCallback(
    (entry: MaskedEnvEntry) => setPendingDelete({ id: entry.id, keyName: entry.key_name, path: activePath }),
    [activePath],
  );

  const onDrop = useCallback(
    (draggedId: string, targetId: string | null) => {
      if (!activeEnvFile) return;
      const items = reorderItems(activeEnvFile.entries, draggedId, targetId);
      if (items) setPendingReorder({ envFileId: activeEnvFile.id, path: activeEnvFile.relative_path, items });
    },
    [activeEnvFile],
  );

  const requestAdd = () => {
    const keyName = addKey.trim();
    if (!keyName || !activeEnvFile) return;
    const problem = newKeyProblem(
      keyName,
      activeEnvFile.entries.map((entry) => entry.key_name),
      activeEnvFile.relative_path,
    );
    setAddProblem(problem);
    if (problem) return;
    setPendingAdd({ envFileId: activeEnvFile.id, path: activeEnvFile.relative_path, keyName, value: addValue });
  };

  const selectFinding = (finding: Finding) => {
    if (finding.env_file_id) setSelectedEnvFileId(finding.env_file_id);
    if (finding.key_name) setEnvFilter(finding.key_name);
  };

  const openTool = (mode: DialogMode) => {
    setToolForm(toolDefaults(mode, envFiles, activeEnvFile));
    if (mode === "compare") state.clearCompareMatrix();
  };

  const runTool = async (action: PendingToolAction): Promise<boolean> => {
    const target = action.targetRelativePath ?? "";
    const valueMode: ValueMode = action.valueMode;
    switch (action.mode) {
      case "createExisting":
        return state.createEnvFileFromExisting(action.sourceEnvFileId, target);
      case "createExample":
        return state.createEnvFileFromExample(action.sourceEnvFileId, target, valueMode);
      case "missing":
        return state.addMissingKeysFromExample(action.sourceEnvFileId, action.targetEnvFileId ?? "", valueMode);
      case "export":
        return state.exportRedactedEnvFile(action.sourceEnvFileId, target, valueMode);
    }
  };

  const toolTitles = {
    createExisting: t("tools.createExistingTitle"),
    createExample: t("tools.createExampleTitle"),
    missing: t("tools.missingTitle"),
    export: t("tools.exportTitle"),
  } as const;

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
          <Card className="min-h-0 gap-2 py-3">
            <h2 className="px-4 font-mono text-xs tracking-wide text-muted-foreground uppercase">{t("envFiles")}</h2>
            <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-2">
              <FileTree node={tree} selectedEnvFileId={activeEnvFile?.id ?? null} setSelectedEnvFileId={setSelectedEnvFileId} />
              <FindingsList findings={findings} envFiles={envFiles} onSelect={selectFinding} />
            </div>
          </Card>

          <Card
            ref={entryCard}
            data-testid="entry-card"
            data-production={production}
            // A row scrolled into view stops under the table's sticky header, not behind it.
            className={cn("min-h-0 scroll-pt-8 gap-0 overflow-auto py-0", production && "ring-destructive/50")}
          >
            <div className="flex shrink-0 flex-wrap items-start justify-between gap-3 border-b p-4">
              <div className="flex min-w-0 flex-col gap-1">
                <div className="flex min-w-0 items-center gap-2">
                  {activeKind && <ModeChip mode={activeKind.mode_label} />}
                  <span data-testid="active-file" className="truncate font-mono text-sm font-bold">
                    {activeEnvFile ? activeEnvFile.relative_path : t("noEnvFileSelected")}
                  </span>
                  <Badge
                    variant="outline"
                    data-testid="approval-badge"
                    className={cn(
                      "gap-1.5 font-mono text-[10px] uppercase",
                      anyPending ? "bg-muted text-muted-foreground" : "border-primary/30 bg-primary/10 text-primary",
                    )}
                  >
                    <span
                      className={cn("size-1.5 animate-pulse rounded-full", anyPending ? "bg-muted-foreground" : "bg-primary")}
                    />
                    {anyPending ? t("pendingApproval") : t("synced")}
                  </Badge>
                </div>
                {activeEnvFile && (
                  <span data-testid="active-file-summary" className="font-mono text-[11px] text-muted-foreground">
                    {`${activeEnvFile.entries.length} ${t("keys")} • Hash: ${activeEnvFile.file_hash.slice(0, 10)}`}
                  </span>
                )}
              </div>
              <div className="flex flex-wrap items-center gap-2">
                <div className="relative w-40 md:w-52">
                  <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
                  <Input
                    data-testid="env-filter"
                    className="pl-7 font-mono text-xs"
                    placeholder={t("filterKeys")}
                    value={envFilter}
                    onChange={(event) => setEnvFilter(event.target.value)}
                  />
                </div>
                <Tooltip label={t("rescanDisk")}>
                  <Button variant="outline" data-testid="rescan-disk" onClick={() => void state.rescanProject()}>
                    <RefreshCw />
                    {t("rescanDisk")}
                  </Button>
                </Tooltip>
                <Button
                  variant="outline"
                  data-testid="open-compare"
                  disabled={envFiles.length < 2}
                  onClick={() => openTool("compare")}
                >
                  <Table2 />
                  {t("tools.compare")}
                </Button>
                <Button
                  variant="outline"
                  data-testid="open-file-actions"
                  disabled={!activeEnvFile}
                  onClick={() => openTool("createExisting")}
                >
                  <FilePlus />
                  {t("tools.fileActions")}
                </Button>
                <Button data-testid="add-key" disabled={!activeEnvFile} onClick={() => setAddOpen(true)}>
                  <Plus />
                  {t("addKey")}
                </Button>
              </div>
            </div>

            <div className="flex shrink-0 flex-col" data-testid="entry-body">
              {production && (
                <div
                  data-testid="production-warning"
                  className="flex items-center gap-2 bg-destructive/10 px-4 py-2 text-xs text-destructive"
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
                    addRow={
                      addOpen
                        ? {
                            keyText: addKey,
                            valueText: addValue,
                            setKeyText: (text) => {
                              setAddKey(text);
                              setAddProblem("");
                            },
                            setValueText: setAddValue,
                            problem: addProblem,
                            lineNumber: activeEnvFile.entries.length + 1,
                            onSave: requestAdd,
                            onClose: () => setAddOpen(false),
                          }
                        : null
                    }
                  />
                  {!addOpen && (
                    <Button variant="ghost" data-testid="add-key-footer" className="m-2 w-auto justify-center" onClick={() => setAddOpen(true)}>
                      <Plus />
                      {t("addKey")}
                    </Button>
                  )}
                  <ParseIssuePanel issues={activeEnvFile.parse_issues} />
                </>
              )}
            </div>
          </Card>
        </div>

        <ConfirmDialog
          open={pendingAdd !== null}
          title={t("addConfirmTitle")}
          description={t("addConfirmDesc", { key: pendingAdd?.keyName ?? "", path: pendingAdd?.path ?? activePath })}
          confirmLabel={t("addConfirmAction")}
          cancelLabel={t("common:cancel")}
          onCancel={() => setPendingAdd(null)}
          onConfirm={() =>
            confirmWith(pendingAdd, (add) => state.addEntry(add.envFileId, add.keyName, add.value), () => {
              setPendingAdd(null);
              setAddKey("");
              setAddValue("");
              setAddOpen(false);
            })
          }
        />
        <ConfirmDialog
          open={pendingEdit !== null}
          title={t("editConfirmTitle")}
          description={t("editConfirmDesc", { key: pendingEdit?.keyName ?? "", path: pendingEdit?.path ?? activePath })}
          confirmLabel={t("editConfirmAction")}
          cancelLabel={t("common:cancel")}
          onCancel={() => setPendingEdit(null)}
          onConfirm={() => confirmWith(pendingEdit, () => state.saveEdit(), () => setPendingEdit(null))}
        />
        <ConfirmDialog
          open={pendingReorder !== null}
          title={t("reorderConfirmTitle")}
          description={t("reorderConfirmDesc", { path: pendingReorder?.path ?? activePath })}
          confirmLabel={t("reorderConfirmAction")}
          cancelLabel={t("common:cancel")}
          onCancel={() => setPendingReorder(null)}
          onConfirm={() =>
            confirmWith(
              pendingReorder,
              (reorder) => state.reorderEntries(reorder.envFileId, reorder.items),
              () => setPendingReorder(null),
            )
          }
        />
        <ConfirmDialog
          open={pendingDelete !== null}
          destructive
          title={t("deleteConfirmTitle")}
          description={t("deleteConfirmDesc", { key: pendingDelete?.keyName ?? "", path: pendingDelete?.path ?? activePath })}
          confirmLabel={t("deleteConfirmAction")}
          cancelLabel={t("common:cancel")}
          onCancel={() => setPendingDelete(null)}
          onConfirm={() => confirmWith(pendingDelete, (remove) => state.deleteEntry(remove.id), () => setPendingDelete(null))}
        />

        <EnvToolDialog
          form={toolForm}
          setForm={setToolForm}
          onSwitchMode={(mode) => openTool(mode)}
          onClose={() => setToolForm(null)}
          envFiles={envFiles}
          compareMatrix={state.compareMatrix}
          onCompare={(ids) => void state.compareSelectedEnvFiles(ids)}
          onReview={setPendingTool}
        />
        <ConfirmDialog
          open={pendingTool !== null}
          title={pendingTool ? toolTitles[pendingTool.mode] : ""}
          description={
            <>
              {t("tools.confirmDesc")}
              <span data-testid="tool-confirm-path" className="mt-1 block truncate font-mono text-xs text-foreground">
                {toolTargetPath(pendingTool, envFiles)}
              </span>
            </>
          }
          confirmLabel={t("tools.confirmAction")}
          cancelLabel={t("common:cancel")}
          onCancel={() => setPendingTool(null)}
          onConfirm={() =>
            confirmWith(pendingTool, runTool, () => {
              setPendingTool(null);
              setToolForm(null);
            })
          }
        />
      </div>
    </TooltipProvider>
  );
}
