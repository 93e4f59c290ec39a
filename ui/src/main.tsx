// The page's entry point: texts first, then the first render into #root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { setupTexts } from "./i18n";

setupTexts();

const root = document.getElementById("root");
if (!root) throw new Error("the page has no root element");

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
