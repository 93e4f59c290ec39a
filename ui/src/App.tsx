// The top of the interface's own components: the theme, then the one
// interface state and update state of the page, then the root switch that
// picks the screen from the workspace status.
import "./styles/index.css";

import { ThemeProvider } from "./components/theme";
import { TooltipProvider } from "./components/ui/tooltip";
import { CreateWorkspaceDialog } from "./features/create-workspace/CreateWorkspaceDialog";
import { DashboardView } from "./features/dashboard/DashboardView";
import { DropOverlay } from "./features/import/DropOverlay";
import { ImportScreen } from "./features/import/ImportScreen";
import { AppShell } from "./features/shell/AppShell";
import { UnlockScreen } from "./features/unlock/UnlockScreen";
import { UpdateDialog } from "./features/update/UpdateDialog";
import { AppStateProvider, UpdaterProvider, useAppState, useUpdater } from "./state";

export function RootSwitch() {
  const state = useAppState();
  const updater = useUpdater();
  const openers = {
    openProjectFolder: () => void state.openProjectFolder(),
    openEnvFile: () => void state.openEnvFile(),
  };

  let screen;
  if (state.workspace.unlocked) {
    screen = (
      <AppShell state={state} updater={updater}>
        {state.detail ? (
          <DashboardView />
        ) : (
          <ImportScreen embedded busy={state.busy} notice={state.notice} dragActive={state.dragActive} {...openers} />
        )}
      </AppShell>
    );
  } else if (state.workspace.initialized) {
    screen = (
      <UnlockScreen
        passphrase={state.passphrase}
        notice={state.notice}
        busy={state.busy}
        setPassphrase={state.setPassphrase}
        unlock={() => void state.unlock()}
      />
    );
  } else {
    screen = <ImportScreen busy={state.busy} notice={state.notice} dragActive={state.dragActive} {...openers} />;
  }

  return (
    <>
      {screen}
      <CreateWorkspaceDialog
        target={state.pendingImportTarget}
        busy={state.busy}
        onCancel={() => state.setPendingImportTarget(null)}
        onSubmit={(passphrase) => void state.createWorkspaceAndImport(passphrase)}
      />
      <UpdateDialog updater={updater} />
      <DropOverlay dragActive={state.dragActive} />
    </>
  );
}

export function App() {
  return (
    <ThemeProvider>
      <TooltipProvider delayDuration={400}>
        <AppStateProvider>
          <UpdaterProvider>
            <RootSwitch />
          </UpdaterProvider>
        </AppStateProvider>
      </TooltipProvider>
    </ThemeProvider>
  );
}
