import { Download, LoaderCircle, RefreshCcw } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";

import { ThemeSwitch } from "../../components/theme";
import { Button } from "../../components/ui/button";
import { Tooltip } from "../../components/ui/tooltip";
import type { AppState, UpdateState } from "../../state";
import { displayPath } from "../../lib/displayPath";
import { GlobalSearch } from "./GlobalSearch";

export type AppHeaderProps = Pick<
  AppState,
  | "selectedProject"
  | "globalSearchResults"
  | "globalSearch"
  | "focusSearchResult"
  | "rescanChangedProjects"
  | "comparingProjects"
> & {
  updateStatus: UpdateState["status"];
  /** Only a build with an update feed offers a check. */
  updateFeed: UpdateState["feed"];
  checkForUpdate: UpdateState["checkForUpdate"];
};

const UPDATE_RUNNING = new Set(["checking", "downloading", "installing"]);

export const AppHeader = memo(function AppHeader(props: AppHeaderProps) {
  const { t } = useTranslation(["common", "dashboard", "updater"]);
  const project = props.selectedProject;
  return (
    // The header is a layer of its own (its backdrop blur makes it one), so
    // the search results that hang from it are stacked by its level: 40,
    // above every layer of the page below it (the dashboard's included) and
    // under the dialogs at 50.
    <header className="relative z-40 flex flex-wrap items-center justify-between gap-3 border-b bg-background/95 px-4 py-3 backdrop-blur-sm md:px-5">
      <div className="min-w-0">
        <div data-testid="header-path" className="truncate font-mono text-[10px] text-muted-foreground uppercase">
          {displayPath(project?.root_path) ?? t("dashboard:noProjectSelected")}
        </div>
        <h1 data-testid="header-title" className="truncate text-lg font-semibold">
          {project?.name ?? t("dashboard:importToBegin")}
        </h1>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <GlobalSearch
          globalSearchResults={props.globalSearchResults}
          globalSearch={props.globalSearch}
          focusSearchResult={props.focusSearchResult}
        />
        <ThemeSwitch />
        {props.updateFeed === "present" && (
          <Tooltip label={t("updater:check")}>
            <Button
              variant="outline"
              size="icon"
              data-testid="check-for-updates"
              aria-label={t("updater:check")}
              disabled={UPDATE_RUNNING.has(props.updateStatus)}
              onClick={() => void props.checkForUpdate()}
            >
              {props.updateStatus === "checking" ? <LoaderCircle className="animate-spin" /> : <Download />}
            </Button>
          </Tooltip>
        )}
        <Button
          variant="outline"
          size="sm"
          className="h-8 text-xs"
          data-testid="refresh-projects"
          aria-busy={props.comparingProjects}
          onClick={() => void props.rescanChangedProjects()}
        >
          {props.comparingProjects ? <LoaderCircle className="animate-spin" /> : <RefreshCcw />}
          {t("refresh")}
        </Button>
      </div>
    </header>
  );
});
