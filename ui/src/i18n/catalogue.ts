// The whole text catalogue of the interface: English only, one module per
// namespace. Screens name a text as "namespace:dotted.key".
import { common } from "./en/common";
import { dashboard } from "./en/dashboard";
import { dialogs } from "./en/dialogs";
import { sidebar } from "./en/sidebar";
import { updater } from "./en/updater";

export const NAMESPACES = ["common", "dashboard", "dialogs", "sidebar", "updater"] as const;
export type Namespace = (typeof NAMESPACES)[number];

export const DEFAULT_NAMESPACE: Namespace = "common";

export const catalogue = {
  en: { common, dashboard, dialogs, sidebar, updater },
} as const;
