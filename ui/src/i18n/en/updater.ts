// Texts of the update dialog and the app shell's update-check button.
export const updater = {
  title: "Keyloft update",
  check: "Check for updates",
  checking: "Checking for updates…",
  newVersion: "A new version is available",
  available: "Keyloft {{next}} is available. You are using {{current}}.",
  downloading: "Downloading the update…",
  downloadingProgress: "Downloading the update… {{progress}}%",
  installing: "Installing the update and restarting Keyloft…",
  upToDate: "Keyloft {{version}} is up to date.",
  failed: "Keyloft could not check for or install the update. Check your connection and try again.",
  later: "Later",
  close: "Close",
  retry: "Try again",
  updateAndRestart: "Update and restart",
} as const;
