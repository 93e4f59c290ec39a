// The names the dashboard files its focus targets under: a row's Edit by its
// file and key (a search hit knows no entry id), a row's handle by its entry,
// and the card's own controls.
export const focusNames = {
  edit: (envFileId: string, keyName: string) => JSON.stringify(["edit", envFileId, keyName]),
  handle: (entryId: string) => JSON.stringify(["handle", entryId]),
  addKey: "add-key",
  addKeyFooter: "add-key-footer",
  fileActions: "file-actions",
  keyFilter: "key-filter",
  /** Whether `name` is that of a row's Edit. */
  isEdit: (name: string) => name.startsWith('["edit",'),
} as const;
