// The screens of an unlocked workspace, loaded as one piece (the app shell
// never shows long without the dashboard), and the create-workspace dialog.
// Their tooltips open after 400 ms; the first screens have none, so the
// tooltips' code comes with these screens.
import type { ComponentProps } from "react";

import { TooltipProvider } from "../components/ui/tooltip";
import { CreateWorkspaceDialog as Dialog } from "../features/create-workspace/CreateWorkspaceDialog";
import { AppShell as Shell } from "../features/shell/AppShell";

export { DashboardView } from "../features/dashboard/DashboardView";

const TOOLTIP_DELAY_MS = 400;

export function AppShell(props: ComponentProps<typeof Shell>) {
  return (
    <TooltipProvider delayDuration={TOOLTIP_DELAY_MS}>
      <Shell {...props} />
    </TooltipProvider>
  );
}

export function CreateWorkspaceDialog(props: ComponentProps<typeof Dialog>) {
  return (
    <TooltipProvider delayDuration={TOOLTIP_DELAY_MS}>
      <Dialog {...props} />
    </TooltipProvider>
  );
}
