// The page asks the core for the workspace status as early as it can, so
// that the answer is in by the time the first screen is drawn: index.html
// sends the question from its head, while the page's script is still loading
// (SENT_AT_PAGE_START), and the script takes that call as its own. The
// interface state's start sequence then takes that answer instead of asking
// again. An answer that is already in when the interface state is made is
// that state's first workspace, so the first frame shows the screen the
// status picks rather than the import screen of a status not yet known.
import { commands, replyOfSentCall } from "../lib/commands";
import type { WorkspaceStatus } from "../lib/types";

/** Where index.html leaves the workspace_status call it sent (see there). */
export const SENT_AT_PAGE_START = "__KEYLOFT_FIRST_STATUS__";

declare global {
  interface Window {
    [SENT_AT_PAGE_START]?: Promise<unknown>;
  }
}

let early: Promise<WorkspaceStatus> | null = null;
let arrived: WorkspaceStatus | null = null;

// The call index.html sent, taken once; a later ask sends its own.
function takeSentAtPageStart(): Promise<WorkspaceStatus> | null {
  const sent = typeof window === "undefined" ? undefined : window[SENT_AT_PAGE_START];
  if (sent === undefined) return null;
  delete window[SENT_AT_PAGE_START];
  return replyOfSentCall<WorkspaceStatus>("workspace_status", sent);
}

/** Takes the page's first workspace_status that index.html sent, or sends it now. */
export function askWorkspaceStatusEarly(): void {
  const asked = takeSentAtPageStart() ?? commands.workspaceStatus();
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
