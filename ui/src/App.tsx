// The top of the interface's own components: the theme, then the one
// interface state and update state of the page, then the root switch that
// picks the screen from the workspace status.
import "./styles/index.css";

import { Suspense, useEffect, useState } from "react";

import { AppShell, CreateWorkspaceDialog, DashboardView, preloadLaterScreens, UpdateDialog } from "./app/laterScreens";
import { ThemeProvider } from "./components/theme/ThemeProvider";
import { DropOverlay } from "./features/import/DropOverlay";
import { ImportScreen } from "./features/import/ImportScreen";
import { UnlockScreen } from "./features/unlock/UnlockScreen";
import { AppStateProvider, UpdaterProvider, useAppState, useUpdater, workspaceStatusKnown } from "./state";

/** True from the first render in which `condition` holds, for good. */
function useOnceTrue(condition: boolean): boolean {
  const [seen, setSeen] = useState(condition);
  if (condition && !seen) setSeen(true);
  return seen || condition;
}

export function RootSwitch() {
  const state = useAppState();
  const updater = useUpdater();

  // Once the screen that the first workspace status picks is up, the code of
  // the others loads in the background.
  const statusKnown = workspaceStatusKnown(state.workspace);
  useEffect(() => {
    if (!statusKnown) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(preloadLaterScreens, 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [statusKnown]);
  // A closed dialog draws nothing; each is mounted from its first opening on,
  // so that it closes as it always has.
  const createDialogShown = useOnceTrue(state.pendingImportTarget !== null);
  const updateDialogShown = useOnceTrue(updater.dialogOpen);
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
      <Suspense fallback={null}>{screen}</Suspense>
      {createDialogShown && (
        <Suspense fallback={null}>
          <CreateWorkspaceDialog
            target={state.pendingImportTarget}
            busy={state.busy}
            onCancel={() => state.setPendingImportTarget(null)}
            onSubmit={state.createWorkspaceAndImport}
          />
        </Suspense>
      )}
      {updateDialogShown && (
        <Suspense fallback={null}>
          <UpdateDialog updater={updater} />
        </Suspense>
      )}
      <DropOverlay dragActive={state.dragActive} />
    </>
  );
}

export function App() {
  return (
    <ThemeProvider>
      <AppStateProvider>
        <UpdaterProvider>
          <RootSwitch />
        </UpdaterProvider>
      </AppStateProvider>
    </ThemeProvider>
  );
}
