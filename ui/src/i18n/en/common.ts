// Texts shared by several screens: dialog buttons, refresh, the theme names.
export const common = {
  cancel: "Cancel",
  refresh: "Refresh",
  system: "System",
  light: "Light",
  dark: "Dark",
} as const;
