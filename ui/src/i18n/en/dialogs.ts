// Texts of the project sidebar's delete-project dialog.
export const dialogs = {
  deleteProject: {
    title: "Delete project?",
    description: 'This will remove "{{name}}" from your workspace. This action cannot be undone.',
    confirm: "Delete",
    cancel: "Cancel",
  },
} as const;
