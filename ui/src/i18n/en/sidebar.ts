// Texts of the project sidebar.
export const sidebar = {
  status: {
    unlocked: "Unlocked",
  },
  actions: {
    lockWorkspace: "Lock workspace",
    importProjectFolder: "Import project folder",
    importEnvFile: "Import .env file",
  },
  buttons: {
    folder: "Folder",
    env: ".env",
  },
  projects: "Projects",
  projectMeta: "{{files}} files, {{keys}} keys",
  deleteProject: "Delete {{name}}",
} as const;
