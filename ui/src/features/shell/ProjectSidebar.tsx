import { FileKey, FolderOpen, Lock, RefreshCcw, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";

import { LogoMark } from "../../components/theme";
import { Button } from "../../components/ui/button";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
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
  | "refreshProjects"
  | "deleteProject"
>;

function ProjectRow({
  project,
  selected,
  onSelect,
  onDelete,
}: {
  project: ProjectSummary;
  selected: boolean;
  onSelect: () => void;
  onDelete: () => void;
}) {
  const { t } = useTranslation(["sidebar", "dialogs"]);
  return (
    <div
      className={cn(
        "group flex items-center gap-1 rounded-lg pr-1 transition-colors",
        selected ? "bg-primary text-primary-foreground shadow-sm" : "hover:bg-muted",
      )}
    >
      <button
        type="button"
        data-testid={`project-${project.id}`}
        aria-current={selected || undefined}
        onClick={onSelect}
        className="min-w-0 flex-1 px-2.5 py-2 text-left"
      >
        <div className="truncate text-sm font-medium">{project.name}</div>
        <div className="font-mono text-[10px] opacity-70">
          {t("projectMeta", { files: project.env_file_count, keys: project.key_count })}
        </div>
      </button>
      <ConfirmDialog
        title={t("dialogs:deleteProject.title")}
        description={t("dialogs:deleteProject.description", { name: project.name })}
        confirmLabel={t("dialogs:deleteProject.confirm")}
        cancelLabel={t("dialogs:deleteProject.cancel")}
        destructive
        onConfirm={onDelete}
      >
        <Tooltip label={t("deleteProject", { name: project.name })}>
          <button
            type="button"
            data-testid={`delete-project-${project.id}`}
            aria-label={t("deleteProject", { name: project.name })}
            className={cn(
              "flex size-7 shrink-0 items-center justify-center rounded-md transition-opacity group-hover:opacity-100 [&_svg]:size-3.5",
              selected ? "opacity-80" : "opacity-40 hover:text-destructive",
            )}
          >
            <Trash2 />
          </button>
        </Tooltip>
      </ConfirmDialog>
    </div>
  );
}

export function ProjectSidebar(props: ProjectSidebarProps) {
  const { t } = useTranslation("sidebar");
  const { projects, selectedProjectId } = props;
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
              onClick={() => void props.refreshProjects()}
            >
              <RefreshCcw />
            </Button>
          </Tooltip>
        </div>
        <div className="flex flex-col gap-1">
          {projects.map((project) => (
            <ProjectRow
              key={project.id}
              project={project}
              selected={project.id === selectedProjectId}
              onSelect={() => {
                if (project.id !== selectedProjectId) props.setSelectedProjectId(project.id);
              }}
              onDelete={() => props.deleteProject(project.id)}
            />
          ))}
        </div>
      </div>
    </aside>
  );
}
