// The notices of the interface state, in one table for every slice.
export const TEXTS = {
  unlocked: "Workspace unlocked.",
  locked: "Workspace locked.",
  projectDeleted: "Project deleted from Keyloft.",
  workspaceCreated: "Workspace encrypted and project imported.",
  alreadyImported: "Project already imported.",
  imported: "Project imported and encrypted.",
  chooseTarget: "Choose a project folder or .env file first.",
  valueSaved: "Value encrypted and saved.",
  keyDeleted: "Key deleted.",
  keysReordered: "Keys reordered.",
  missingKeysAdded: "Missing keys added.",
  noKeyMissing: (target: string, example: string) =>
    `No key is missing: ${target} already has every key of ${example}.`,
  chooseTwoFiles: "Choose at least two env files to compare.",
  editReset: "External change detected while editing. Local edit reset to latest file content.",
  reloaded: "Project files changed on disk — reloaded.",
  keyAdded: (key: string) => `Key ${key} added.`,
  created: (path: string) => `Created ${path}.`,
  exported: (path: string) => `Exported ${path}.`,
  kept: (relativePath: string, keptPath: string) =>
    `${relativePath} on disk differs from the workspace; its values are kept in ${keptPath}.`,
  rescan: (added: number, modified: number, removed: number, unchanged: number) =>
    `Rescan: ${added} added, ${modified} modified, ${removed} removed, ${unchanged} unchanged.`,
} as const;
