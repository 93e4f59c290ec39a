// The one write of the dashboard that waits for the user's confirm: a new
// key, a saved edit, a new key order, a removed key, or an env-tool request.
// Each confirm names the file on disk the write changes.
import type { ReorderItem } from "../../lib/types";
import type { AppState } from "../../state/appState";
import type { PendingToolAction } from "./env-tools/toolForm";

export type PendingWrite =
  | { kind: "add"; envFileId: string; path: string; keyName: string; value: string }
  | { kind: "edit"; id: string; path: string; keyName: string }
  | { kind: "reorder"; envFileId: string; path: string; items: ReorderItem[]; movedId: string }
  | { kind: "delete"; id: string; path: string; keyName: string }
  | { kind: "tool"; action: PendingToolAction };

export type WriteOperations = Pick<
  AppState,
  | "addEntry"
  | "saveEdit"
  | "reorderEntries"
  | "deleteEntry"
  | "createEnvFileFromExisting"
  | "createEnvFileFromExample"
  | "addMissingKeysFromExample"
  | "exportRedactedEnvFile"
>;

/** Sends a confirmed write; answers its failure's text, or null when the core made it. */
export function runWrite(state: WriteOperations, write: PendingWrite): Promise<string | null> {
  switch (write.kind) {
    case "add":
      return state.addEntry(write.envFileId, write.keyName, write.value);
    case "edit":
      // The value sent is the open edit's as it stands in the state.
      return state.saveEdit();
    case "reorder":
      return state.reorderEntries(write.envFileId, write.items);
    case "delete":
      return state.deleteEntry(write.id);
    case "tool":
      return runTool(state, write.action);
  }
}

function runTool(state: WriteOperations, action: PendingToolAction): Promise<string | null> {
  const target = action.targetRelativePath ?? "";
  switch (action.mode) {
    case "createExisting":
      return state.createEnvFileFromExisting(action.sourceEnvFileId, target);
    case "createExample":
      return state.createEnvFileFromExample(action.sourceEnvFileId, target, action.valueMode);
    case "missing":
      return state.addMissingKeysFromExample(action.sourceEnvFileId, action.targetEnvFileId ?? "", action.valueMode);
    case "export":
      return state.exportRedactedEnvFile(action.sourceEnvFileId, target, action.valueMode);
  }
}
