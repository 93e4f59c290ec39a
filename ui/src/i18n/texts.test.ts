import { beforeAll, describe, expect, it } from "vitest";

import { NAMESPACES } from "./catalogue";
import { setupTexts } from "./index";

// Another language left in storage by some earlier page must not win.
beforeAll(() => {
  localStorage.setItem("i18nextLng", "de");
  setupTexts();
});

// Every key the interface may ask for, by namespace.
const expectedKeys: Record<string, string[]> = {
  common: ["cancel", "refresh", "system", "light", "dark"],
  dashboard: [
    "noProjectSelected", "importToBegin", "envFiles", "keys", "filterKeys", "addKey", "synced",
    "pendingApproval", "rescanDisk", "noEnvFileSelected", "productionWarning", "autoHidesIn",
    "addConfirmTitle", "addConfirmDesc", "addConfirmAction", "editConfirmTitle", "editConfirmDesc",
    "editConfirmAction", "reorderConfirmTitle", "reorderConfirmDesc", "reorderConfirmAction",
    "deleteConfirmTitle", "deleteConfirmDesc", "deleteConfirmAction",
    "globalSearch.placeholder", "globalSearch.empty",
    "issues.title", "issues.empty", "issues.projectWide",
    "tools.compare", "tools.fileActions", "tools.compareTitle", "tools.compareDescription",
    "tools.createExistingTitle", "tools.createExistingDescription", "tools.createExampleTitle",
    "tools.createExampleDescription", "tools.missingTitle", "tools.missingDescription", "tools.exportTitle",
    "tools.exportDescription", "tools.createExistingTab", "tools.createExampleTab", "tools.missingTab",
    "tools.exportTab", "tools.sourceLabel", "tools.exampleLabel", "tools.targetFileLabel",
    "tools.targetPathLabel", "tools.valueModeLabel", "tools.emptyMode", "tools.placeholderMode",
    "tools.runCompare", "tools.reviewAction", "tools.confirmDesc", "tools.confirmAction", "tools.compareMin",
    "tools.selectSourceTarget",
    "createEnvFile.validation.required", "createEnvFile.validation.relative",
    "createEnvFile.validation.filename", "createEnvFile.validation.exists",
    "tableHeaders.key", "tableHeaders.value", "tableHeaders.status", "tableHeaders.line", "tableHeaders.actions",
  ],
  dialogs: ["deleteProject.title", "deleteProject.description", "deleteProject.confirm", "deleteProject.cancel"],
  sidebar: [
    "status.unlocked", "actions.lockWorkspace", "actions.importProjectFolder", "actions.importEnvFile",
    "buttons.folder", "buttons.env", "projects", "projectMeta", "deleteProject",
  ],
  updater: [
    "title", "check", "checking", "newVersion", "available", "downloading", "downloadingProgress",
    "installing", "upToDate", "failed", "later", "close", "retry", "updateAndRestart",
  ],
};

function flatten(tree: object, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string" ? [prefix + key] : flatten(value as object, `${prefix}${key}.`),
  );
}

describe("text catalogue", () => {
  it("loads the five namespaces, in English only", () => {
    const i18n = setupTexts();
    expect([...NAMESPACES].sort()).toEqual(Object.keys(expectedKeys).sort());
    for (const ns of NAMESPACES) expect(i18n.hasResourceBundle("en", ns)).toBe(true);
    expect(i18n.language).toBe("en");
    expect(localStorage.getItem("i18nextLng")).toBe("en");
  });

  it.each(Object.entries(expectedKeys))("holds exactly the keys of %s", (ns, keys) => {
    const bundle = setupTexts().getResourceBundle("en", ns) as object;
    expect(flatten(bundle).sort()).toEqual([...keys].sort());
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["cancel", {}, "Cancel"],
    ["dashboard:autoHidesIn", { seconds: 9 }, "Auto-hides in 9s"],
    ["sidebar:projectMeta", { files: 3, keys: 12 }, "3 files, 12 keys"],
    ["dashboard:filterKeys", {}, "Filter keys..."],
    ["dashboard:tools.placeholderMode", {}, "CHANGE_ME"],
    [
      "dashboard:createEnvFile.validation.filename",
      {},
      "The file must be named .env, .env.example, or .env.<mode>.",
    ],
    [
      "dashboard:deleteConfirmDesc",
      { key: "API_KEY", path: ".env.local" },
      'Are you sure you want to delete key "API_KEY" from .env.local? This action will update the file on disk immediately.',
    ],
    [
      "dialogs:deleteProject.description",
      { name: "shop" },
      'This will remove "shop" from your workspace. This action cannot be undone.',
    ],
    ["updater:available", { next: "2.1.0", current: "2.0.1" }, "Keyloft 2.1.0 is available. You are using 2.0.1."],
    ["updater:downloadingProgress", { progress: 40 }, "Downloading the update… 40%"],
    // Inserted values are not escaped: the screens render plain text.
    ["sidebar:deleteProject", { name: "<b>a & b</b>" }, "Delete <b>a & b</b>"],
  ])("%s gives its exact text", (key, values, text) => {
    const t = setupTexts().t as (key: string, values?: Record<string, unknown>) => string;
    expect(t(key, values)).toBe(text);
  });
});
