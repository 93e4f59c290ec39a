// The page asks the core for the workspace status as soon as its script
// runs, so that the answer is on its way while the first screen is drawn; the
// interface state's start sequence then takes that answer instead of asking
// again. An answer that is already in when the interface state is made is
// that state's first workspace, so the first frame shows the screen the
// status picks rather than the import screen of a status not yet known.
import { commands } from "../lib/commands";
import type { WorkspaceStatus } from "../lib/types";

let early: Promise<WorkspaceStatus> | null = null;
let arrived: WorkspaceStatus | null = null;

/** Sends the page's first workspace_status now. */
export function askWorkspaceStatusEarly(): void {
  const asked = commands.workspaceStatus();
  early = asked;
  arrived = null;
  // The start sequence takes the outcome, a failure included; until then a
  // failure is not an unhandled one (the command object has reported it).
  asked.then(
    (status) => {
      if (early === asked) arrived = status;
    },
    () => {},
  );
}

/** The early answer, when it has arrived and no start sequence has taken it yet; else null. */
export function arrivedWorkspaceStatus(): WorkspaceStatus | null {
  return arrived;
}

/** The answer asked for early, the first time; a new workspace_status after that. */
export function firstWorkspaceStatus(): Promise<WorkspaceStatus> {
  const answer = early ?? commands.workspaceStatus();
  early = null;
  arrived = null;
  return answer;
}
