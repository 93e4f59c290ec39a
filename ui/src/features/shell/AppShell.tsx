// The frame of the interface while the workspace is unlocked: projects on the
// left; header, notice bar and main area on the right. It keeps no data of its
// own: lists and actions come from the interface state.
import { useState, type ReactNode } from "react";

import { createFocusTargets, FocusTargetsProvider } from "../../components/ui/focus-targets";
import type { AppState, UpdateState } from "../../state";
import { AppHeader } from "./AppHeader";
import { NoticeBar } from "./NoticeBar";
import { ProjectSidebar } from "./ProjectSidebar";

export interface AppShellProps {
  state: AppState;
  updater: Pick<UpdateState, "status" | "feed" | "checkForUpdate">;
  children?: ReactNode;
}

export function AppShell({ state, updater, children }: AppShellProps) {
  // One scope for the whole frame: the sidebar and the search give the focus
  // to controls of the main area's view, and it to theirs.
  const [targets] = useState(createFocusTargets);
  return (
    <FocusTargetsProvider targets={targets}>
      <main
        data-testid="app-shell"
        className="grid h-screen grid-cols-[240px_minmax(0,1fr)] overflow-hidden md:grid-cols-[260px_minmax(0,1fr)]"
      >
        <ProjectSidebar
          projects={state.projects}
          selectedProjectId={state.selectedProjectId}
          setSelectedProjectId={state.setSelectedProjectId}
          openProjectFolder={state.openProjectFolder}
          openEnvFile={state.openEnvFile}
          lock={state.lock}
          rescanChangedProjects={state.rescanChangedProjects}
          comparingProjects={state.comparingProjects}
          deleteProject={state.deleteProject}
        />
        <div className="flex min-h-0 min-w-0 flex-col">
          <AppHeader
            selectedProject={state.selectedProject}
            globalSearchResults={state.globalSearchResults}
            globalSearch={state.globalSearch}
            focusSearchResult={state.focusSearchResult}
            rescanChangedProjects={state.rescanChangedProjects}
            comparingProjects={state.comparingProjects}
            updateStatus={updater.status}
            updateFeed={updater.feed}
            checkForUpdate={updater.checkForUpdate}
          />
          <NoticeBar message={state.notice} kind={state.noticeKind} onDismiss={state.clearNotice} />
          <div data-testid="main-area" className="min-h-0 flex-1 overflow-hidden p-4 md:p-5">
            {children}
          </div>
        </div>
      </main>
    </FocusTargetsProvider>
  );
}
