import type { TFunction } from "i18next";
import { FileKey, FolderOpen, Lock, RefreshCcw, Trash2 } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { LogoMark } from "../../components/theme";
import { Button } from "../../components/ui/button";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import { focusFell, useFocusTarget, useFocusTargetsOrOwn, type FocusTargets } from "../../components/ui/focus-targets";
import { anyModalShown, focusInsteadOnClose } from "../../components/ui/modal-layer";
import { Tooltip } from "../../components/ui/tooltip";
import { cn } from "../../components/ui/utils";
import type { ProjectSummary } from "../../lib/types";
import type { AppState } from "../../state";

export type ProjectSidebarProps = Pick<
  AppState,
  | "projects"
  | "selectedProjectId"
  | "setSelectedProjectId"
  | "openProjectFolder"
  | "openEnvFile"
  | "lock"
  | "rescanChangedProjects"
  | "comparingProjects"
  | "deleteProject"
>;

// Rows stay light (a workspace may hold hundreds of projects): plain buttons
// with the web view's own tooltip, one trash icon drawn once and referenced by
// every row, one delete confirmation for the whole list, and a row redraws
// only when its own project or selection changes.
const TRASH_ICON_ID = "keyloft-sidebar-trash";
// The names the sidebar files its focus targets under.
const rowTarget = (projectId: string) => JSON.stringify(["project", projectId]);
const FOLDER_TARGET = "import-folder";
const ProjectRow = memo(function ProjectRow({
  project,
  selected,
  setSelectedProjectId,
  askToDelete,
  t,
}: {
  project: ProjectSummary;
  selected: boolean;
  setSelectedProjectId: ProjectSidebarProps["setSelectedProjectId"];
  askToDelete: (project: ProjectSummary, trigger: HTMLElement) => void;
  /** The sidebar's texts, looked up once for all rows. */
  t: TFunction<"sidebar">;
}) {
  const deleteLabel = t("deleteProject", { name: project.name });
  const target = useFocusTarget(rowTarget(project.id));
  return (
    <div
      // A row out of view stands in at an estimated height, which is all the
      // browser's own scroll to a focused row goes by: the row is taken into
      // view again once it is drawn, with room for its ring.
      onFocus={(event) => event.currentTarget.scrollIntoView({ block: "nearest" })}
      className={cn(
        // Rows out of view skip layout and paint, which cuts whatever their
        // parts draw outside them: the row draws its select area's focus
        // ring around itself instead, and the delete button's fits inside.
        "group flex scroll-my-1.5 items-center gap-1 rounded-lg border border-transparent pr-1 transition-colors [contain-intrinsic-size:auto_3rem] [content-visibility:auto]",
        "[&:has(>[data-row-select]:focus-visible)]:border-ring [&:has(>[data-row-select]:focus-visible)]:ring-[3px] [&:has(>[data-row-select]:focus-visible)]:ring-ring/50",
        selected ? "bg-primary text-primary-foreground shadow-sm" : "hover:bg-muted",
      )}
    >
      <button
        ref={target}
        type="button"
        data-testid={`project-${project.id}`}
        data-row-select=""
        aria-current={selected || undefined}
        onClick={() => {
          if (!selected) setSelectedProjectId(project.id);
        }}
        className="min-w-0 flex-1 px-2.5 py-2 text-left outline-none"
      >
        <div className="truncate text-sm font-medium">{project.name}</div>
        <div className="font-mono text-[10px] opacity-70">
          {t("projectMeta", { files: project.env_file_count, keys: project.key_count })}
        </div>
      </button>
      <button
        type="button"
        data-testid={`delete-project-${project.id}`}
        title={deleteLabel}
        aria-label={deleteLabel}
        aria-haspopup="dialog"
        onClick={(event) => askToDelete(project, event.currentTarget)}
        className={cn(
          "flex size-7 shrink-0 items-center justify-center rounded-md border border-transparent outline-none transition-opacity group-hover:opacity-100 focus-ring:border-ring focus-ring:opacity-100 focus-ring:ring-[3px] focus-ring:ring-ring/50 [&_svg]:size-3.5",
          selected ? "opacity-80" : "opacity-40 hover:text-destructive",
        )}
      >
        <svg aria-hidden="true" viewBox="0 0 24 24">
          <use href={`#${TRASH_ICON_ID}`} />
        </svg>
      </button>
    </div>
  );
});

/** Asks before a project is removed; confirming closes at once while the deletion runs. */
function DeleteConfirmation({
  project,
  open,
  onClose,
  deleteProject,
  returnFocus,
}: {
  project: ProjectSummary | null;
  open: boolean;
  onClose: () => void;
  deleteProject: (projectId: string) => Promise<void>;
  returnFocus: (event: Event) => void;
}) {
  const { t } = useTranslation("dialogs");
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={(next) => {
        if (!next) onClose();
      }}
      onCloseAutoFocus={returnFocus}
      title={t("deleteProject.title")}
      description={t("deleteProject.description", { name: project?.name ?? "" })}
      confirmLabel={t("deleteProject.confirm")}
      cancelLabel={t("deleteProject.cancel")}
      destructive
      onConfirm={() => (project ? deleteProject(project.id) : undefined)}
    />
  );
}

/**
 * The sidebar is drawn anew by each unlock, whichever way it came (the
 * passphrase, a workspace made by the create-workspace dialog, a page started
 * on an open workspace): the screen that held the focus is gone, so the
 * focus goes to Folder at once and on to the shown project's row once the
 * list has come in, unless the user has moved on meanwhile.
 */
function useFocusAfterUnlock(targets: FocusTargets, selectedProjectId: string | null, projects: readonly ProjectSummary[]) {
  const waiting = useRef(false);
  const shownAtFirst = useRef(selectedProjectId);
  useLayoutEffect(() => {
    const folder = targets.get(FOLDER_TARGET);
    const shown = shownAtFirst.current;
    const row = shown === null ? null : targets.get(rowTarget(shown));
    (row ?? folder)?.focus();
    if (row || !folder) return;
    waiting.current = true;
    const stop = () => {
      waiting.current = false;
      window.removeEventListener("keydown", stop, true);
      window.removeEventListener("pointerdown", stop, true);
    };
    window.addEventListener("keydown", stop, true);
    window.addEventListener("pointerdown", stop, true);
    return stop;
  }, [targets]);
  useLayoutEffect(() => {
    if (!waiting.current || selectedProjectId === null) return;
    const row = targets.get(rowTarget(selectedProjectId));
    if (!row) return;
    waiting.current = false;
    if (document.activeElement === targets.get(FOLDER_TARGET) || focusFell()) row.focus();
  }, [targets, selectedProjectId, projects]);
}

export const ProjectSidebar = memo(function ProjectSidebar(props: ProjectSidebarProps) {
  const { t } = useTranslation("sidebar");
  const { projects, selectedProjectId } = props;
  // The project last asked about stays named while its dialog fades out.
  const [toDelete, setToDelete] = useState<ProjectSummary | null>(null);
  const [asking, setAsking] = useState(false);
  // Each question is a dialog of its own: a deletion still running must not
  // hold back the confirm button of the next one.
  const [question, setQuestion] = useState(0);
  const trigger = useRef<HTMLElement | null>(null);
  const targets = useFocusTargetsOrOwn();
  const folderTarget = useFocusTarget(FOLDER_TARGET);
  // Where the focus goes once a confirmed deletion has taken its row away:
  // the row that followed it as the list stood, else the one before, else
  // Folder. The row goes while the confirm fades out or after it closed.
  const afterDelete = useRef<{ deleted: string; place: string } | null>(null);
  const latestProjects = useRef(projects);
  latestProjects.current = projects;
  const { deleteProject } = props;
  const deleteConfirmed = useCallback(
    (projectId: string) => {
      const list = latestProjects.current;
      const at = list.findIndex((project) => project.id === projectId);
      const near = at < 0 ? undefined : (list[at + 1] ?? list[at - 1]);
      afterDelete.current = { deleted: projectId, place: near ? rowTarget(near.id) : FOLDER_TARGET };
      return deleteProject(projectId);
    },
    [deleteProject],
  );
  const placeAfterDelete = useCallback(() => {
    const pending = afterDelete.current;
    if (!pending || targets.get(rowTarget(pending.deleted))) return null;
    afterDelete.current = null;
    return targets.get(pending.place);
  }, [targets]);
  useLayoutEffect(() => {
    if (anyModalShown()) return;
    const place = placeAfterDelete();
    if (place && focusFell()) place.focus();
  }, [projects, placeAfterDelete]);

  useFocusAfterUnlock(targets, selectedProjectId, projects);

  const askToDelete = useCallback((project: ProjectSummary, from: HTMLElement) => {
    trigger.current = from;
    afterDelete.current = null;
    setQuestion((count) => count + 1);
    setToDelete(project);
    setAsking(true);
  }, []);
  const returnFocus = useCallback(
    (event: Event) => {
      // Back to the delete button that opened it, as long as its row still
      // exists; else where the deletion leaves it.
      if (!focusInsteadOnClose(event, trigger.current)) focusInsteadOnClose(event, placeAfterDelete());
      trigger.current = null;
    },
    [placeAfterDelete],
  );

  return (
    <aside data-testid="project-sidebar" className="flex h-full min-h-0 flex-col border-r bg-card/70">
      <div className="flex items-center gap-2.5 border-b px-3 py-3">
        <LogoMark size={32} />
        <div className="min-w-0 flex-1">
          <div className="font-semibold leading-tight">Keyloft</div>
          <div className="font-mono text-[10px] text-muted-foreground">{t("status.unlocked")}</div>
        </div>
        <Tooltip label={t("actions.lockWorkspace")}>
          <Button
            variant="ghost"
            size="icon-sm"
            data-testid="lock-workspace"
            aria-label={t("actions.lockWorkspace")}
            onClick={() => void props.lock()}
          >
            <Lock />
          </Button>
        </Tooltip>
      </div>
      <div className="grid grid-cols-2 gap-2 px-3 py-3">
        <Tooltip label={t("actions.importProjectFolder")}>
          <Button
            ref={folderTarget}
            variant="outline"
            size="sm"
            className="justify-start"
            data-testid="import-folder"
            onClick={() => void props.openProjectFolder()}
          >
            <FolderOpen />
            {t("buttons.folder")}
          </Button>
        </Tooltip>
        <Tooltip label={t("actions.importEnvFile")}>
          <Button
            variant="outline"
            size="sm"
            className="justify-start"
            data-testid="import-env-file"
            onClick={() => void props.openEnvFile()}
          >
            <FileKey />
            {t("buttons.env")}
          </Button>
        </Tooltip>
      </div>
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto px-3 pb-3">
        <div className="flex items-center justify-between py-1">
          <span className="text-[10px] font-semibold tracking-widest text-muted-foreground uppercase">{t("projects")}</span>
          <Tooltip label="Refresh Projects">
            <Button
              variant="ghost"
              className="size-5 p-0 text-muted-foreground [&_svg]:size-3"
              data-testid="refresh-projects-sidebar"
              aria-label="Refresh Projects"
              aria-busy={props.comparingProjects}
              onClick={() => void props.rescanChangedProjects()}
            >
              <RefreshCcw className={cn(props.comparingProjects && "animate-spin")} />
            </Button>
          </Tooltip>
        </div>
        <div className="flex flex-col gap-1">
          {projects.map((project) => (
            <ProjectRow
              key={project.id}
              project={project}
              selected={project.id === selectedProjectId}
              setSelectedProjectId={props.setSelectedProjectId}
              askToDelete={askToDelete}
              t={t}
            />
          ))}
        </div>
      </div>
      <svg aria-hidden="true" width="0" height="0" className="absolute">
        <symbol id={TRASH_ICON_ID} viewBox="0 0 24 24">
          <Trash2 />
        </symbol>
      </svg>
      <DeleteConfirmation
        key={question}
        project={toDelete}
        open={asking}
        onClose={() => setAsking(false)}
        deleteProject={deleteConfirmed}
        returnFocus={returnFocus}
      />
    </aside>
  );
});
