// The page's one channel to the desktop shell: the contract of the script that
// the shell injects into the window, and the thin wrappers the rest of the
// interface calls. Nothing else in the interface touches `window.__KEYLOFT__`.
//
// Contract for the shell (it injects the object before any page script runs,
// in the main frame of the window `main` only):
//
//   window.__KEYLOFT__.invoke(name: string, args: object): Promise<unknown>
//     Sends one call. `args` is always a plain JSON object (`{}` when the call
//     has no arguments) and is sent as JSON text unchanged.
//     - A name without ":" is one of the core's own commands (`list_projects`);
//       it goes to the command dispatcher with no permission check.
//     - A name "<plugin>:<command>" is a plugin command (`dialog:open`,
//       `app:version`, `updater:check`, `process:restart`,
//       `analytics:track_event`); the shell runs it only when the window's
//       grants in config/permissions.json name exactly that key, and otherwise
//       rejects with "Command <name> not allowed by ACL".
//     Exactly one settlement per call: on success the promise resolves with
//     the reply's JSON value parsed (`null` included); on failure it rejects
//     with the failure text as a plain string (the core's error text, or the
//     shell's own text such as "Command <name> not found"), never with an
//     Error object and never with JSON-quoted text.
//
//   window.__KEYLOFT__.listen(event: string, handler: (payload) => void)
//       : Promise<() => void>
//     Subscribes to an event that the shell pushes to the page. The promise
//     resolves once the subscription is in place, with a function that ends
//     it (calling it twice is harmless). Each delivery calls the handler with
//     the event's JSON payload parsed. Events in use:
//       "project-changed"  {"project_id": string}
//       "projects-compared" {"run": number, "rescanned": string[]}
//                          (the end of a comparison of every project with
//                          its folder, and the projects it rescanned)
//       "drag-drop"        {"type": "enter"|"over"|"drop"|"leave",
//                           "paths": string[],   (paths empty for over/leave)
//                           "refused"?: string}  (a drop whose first path is
//                           not UTF-8: the shell's text, and the path left out)
//     Subscribing needs the grants `event:listen` and `event:unlisten`.

/** Ends one event subscription. */
export type Unlisten = () => void;

/** The object the shell injects; see the contract above. */
export interface ShellBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __KEYLOFT__?: ShellBridge;
  }
}

/** The text a call rejects with when the page runs outside the desktop shell. */
export const SHELL_UNAVAILABLE = "the Keyloft shell is not available";

// Looked up on every call, not once at load, so that a page opened outside the
// shell fails per call instead of at start, and tests can install a fake.
function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KEYLOFT__;
}

/**
 * Runs one shell call. Resolves with the reply unchanged; rejects with
 * whatever the shell rejected with (normally the failure text).
 */
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject(SHELL_UNAVAILABLE);
  return shell.invoke(name, args) as Promise<T>;
}

/** Subscribes to one shell event; resolves with the function that ends it. */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const shell = bridge();
  if (!shell) return Promise.reject(SHELL_UNAVAILABLE);
  return shell.listen(event, handler as (payload: unknown) => void);
}
