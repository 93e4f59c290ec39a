// Where import targets come from besides the screens' own buttons: the
// window's file drops and the native open dialogs. Used by the interface
// state only.
import type { ImportTarget } from "../lib/types";
import { invoke, type Unlisten } from "../lib/shell";
import { subscribe } from "./events";

/** The shell event of a file drag over the window. */
export const DRAG_DROP_EVENT = "drag-drop";

interface DragDropPayload {
  type?: "enter" | "over" | "drop" | "leave";
  paths?: unknown;
  /** Set on a drop whose first path the shell could not hand over (its text). */
  refused?: unknown;
}

/**
 * Follows file drags over the window: `onDrag` hears true while a drag is
 * over it and false once it leaves or drops; `onDrop` hears the first path
 * of a drop (kind `auto`; the core decides folder or file); `onRefused`
 * hears the shell's text for a drop whose first path it refused (one that is
 * not UTF-8). Answers the function that ends the subscription.
 */
export function listenForImportDrops(
  onDrag: (active: boolean) => void,
  onDrop: (target: ImportTarget) => void,
  onRefused: (text: string) => void = () => {},
): Unlisten {
  return subscribe<DragDropPayload>(DRAG_DROP_EVENT, (payload) => {
    const type = payload?.type;
    if (type === "enter" || type === "over") onDrag(true);
    else if (type === "leave" || type === "drop") onDrag(false);
    if (type !== "drop") return;
    if (typeof payload.refused === "string" && payload.refused !== "") {
      onRefused(payload.refused);
      return;
    }
    if (!Array.isArray(payload.paths)) return;
    const [first] = payload.paths as unknown[];
    if (typeof first === "string" && first !== "") onDrop({ path: first, kind: "auto" });
  });
}

// The open dialog answers the chosen path, or null when it was cancelled.
async function openDialog(options: Record<string, unknown>): Promise<string | null> {
  const chosen = await invoke<unknown>("dialog:open", { options });
  if (Array.isArray(chosen)) return typeof chosen[0] === "string" ? chosen[0] : null;
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/** Asks for one project folder; none when the dialog was cancelled. */
export async function pickProjectFolder(): Promise<ImportTarget | null> {
  const path = await openDialog({ title: "Import project folder", directory: true, multiple: false, recursive: true });
  return path === null ? null : { path, kind: "folder" };
}

/** Asks for one file (the core checks its name); none when the dialog was cancelled. */
export async function pickEnvFile(): Promise<ImportTarget | null> {
  const path = await openDialog({ title: "Import .env file", directory: false, multiple: false });
  return path === null ? null : { path, kind: "env_file" };
}
