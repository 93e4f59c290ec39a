// The page's entry point. The release record comes first of all; then the
// texts, then crash reporting, then the first question to the core (its
// answer picks the screen), then the first render into #root.
import "./lib/crashReportRelease";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { RootErrorBoundary } from "./app/RootErrorBoundary";
import { setupTexts } from "./i18n";
import { setupCrashReporting } from "./lib/crashReporting";
import { askWorkspaceStatusEarly } from "./state/firstStatus";

setupTexts();
setupCrashReporting();
askWorkspaceStatusEarly();

const root = document.getElementById("root");
if (!root) throw new Error("the page has no root element");

createRoot(root).render(
  <StrictMode>
    <RootErrorBoundary>
      <App />
    </RootErrorBoundary>
  </StrictMode>,
);
