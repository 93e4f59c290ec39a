export { LogoMark } from "./LogoMark";
export { THEME_STORAGE_KEY, ThemeProvider, useTheme, type ResolvedTheme, type ThemeChoice } from "./ThemeProvider";
export { ThemeSwitch } from "./ThemeSwitch";
