// What the page's first screen does not show: the unlocked workspace and the
// two dialogs of the root switch. Their code loads when one of them is first
// drawn, or ahead of that once the first screen is up (`preloadLaterScreens`),
// so that the first screen waits only for its own code.
import { lazy, type ComponentType } from "react";

// A lazy component waits for its loader's promise on its first draw, even
// when the code is in already, and its boundary meanwhile hides what it
// shows. Once a piece of code is in, its components answer at once instead,
// so that a preloaded screen, or the dashboard drawn inside the loaded app
// shell, never blanks the window.
function laterCode<M>(load: () => Promise<M>) {
  let loaded: M | undefined;
  const fetch = () => load().then((module) => (loaded = module));
  return {
    preload: () => void fetch().catch(() => {}),
    component<P extends object>(pick: (module: M) => ComponentType<P>) {
      return lazy(() => {
        if (loaded === undefined) return fetch().then((module) => ({ default: pick(module) }));
        const ready = { default: pick(loaded) };
        return { then: (resolve: (value: typeof ready) => void) => resolve(ready) } as unknown as Promise<typeof ready>;
      });
    },
  };
}

const workspaceScreens = laterCode(() => import("./workspaceScreens"));
const updateDialog = laterCode(() => import("../features/update/UpdateDialog"));

export const AppShell = workspaceScreens.component((screens) => screens.AppShell);
export const DashboardView = workspaceScreens.component((screens) => screens.DashboardView);
export const CreateWorkspaceDialog = workspaceScreens.component((screens) => screens.CreateWorkspaceDialog);
export const UpdateDialog = updateDialog.component((dialog) => dialog.UpdateDialog);

/**
 * Starts loading every later screen; each loads once, whoever asks first. A
 * failed load is left to the screen that needs it, which reports it when drawn.
 */
export function preloadLaterScreens(): void {
  workspaceScreens.preload();
  updateDialog.preload();
}
