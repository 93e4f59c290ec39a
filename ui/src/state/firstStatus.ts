// The page asks the core for the workspace status as soon as its script
// runs, so that the answer is on its way while the first screen is drawn; the
// interface state's start sequence then takes that answer instead of asking
// again.
import { commands } from "../lib/commands";
import type { WorkspaceStatus } from "../lib/types";

let early: Promise<WorkspaceStatus> | null = null;

/** Sends the page's first workspace_status now. */
export function askWorkspaceStatusEarly(): void {
  early = commands.workspaceStatus();
  // The start sequence takes the outcome, a failure included; until then a
  // failure is not an unhandled one (the command object has reported it).
  early.catch(() => {});
}

/** The answer asked for early, the first time; a new workspace_status after that. */
export function firstWorkspaceStatus(): Promise<WorkspaceStatus> {
  const answer = early ?? commands.workspaceStatus();
  early = null;
  return answer;
}
