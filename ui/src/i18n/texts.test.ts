import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { beforeAll, describe, expect, it } from "vitest";

import { DEFAULT_NAMESPACE, NAMESPACES } from "./catalogue";
import { setupTexts } from "./index";

// Another language left in storage by some earlier page must not win.
beforeAll(() => {
  localStorage.setItem("i18nextLng", "de");
  setupTexts();
});

// Every text key the screens name literally, with the namespace it is looked
// up in: "ns:key" as written, otherwise the first namespace of the component's
// useTranslation. Keys built at run time are covered by the table below.
function keysTheScreensAsk(): { file: string; ns: string; key: string }[] {
  // Tests run from the interface's folder.
  const root = join(process.cwd(), "src");
  const sources = readdirSync(root, { recursive: true, encoding: "utf8" }).filter(
    (file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file) && !file.endsWith(".d.ts"),
  );
  const asked: { file: string; ns: string; key: string }[] = [];
  for (const file of sources) {
    const text = readFileSync(join(root, file), "utf8");
    // Each component's hook (or its typed `t` parameter) comes before its
    // texts: a key is looked up in the nearest one above it (the file's first
    // for texts above them all).
    const hooks = [...text.matchAll(/(?:useTranslation\(\s*(?:\[\s*)?|TFunction<\s*)"([^"]+)"/g)].map((hook) => ({
      at: hook.index,
      ns: hook[1],
    }));
    const namespaceAt = (at: number) =>
      hooks.filter((hook) => hook.at < at).at(-1)?.ns ?? hooks[0]?.ns ?? DEFAULT_NAMESPACE;
    for (const call of text.matchAll(/\bt\(\s*"([^"]+)"/g)) {
      const written = call[1];
      const colon = written.indexOf(":");
      asked.push(
        colon < 0
          ? { file, ns: namespaceAt(call.index), key: written }
          : { file, ns: written.slice(0, colon), key: written.slice(colon + 1) },
      );
    }
  }
  return asked;
}

describe("text catalogue", () => {
  it("loads every namespace in English only", () => {
    const i18n = setupTexts();
    for (const ns of NAMESPACES) expect(i18n.hasResourceBundle("en", ns)).toBe(true);
    expect(i18n.language).toBe("en");
    expect(localStorage.getItem("i18nextLng")).toBe("en");
  });

  it("holds a text for every key the screens ask for", () => {
    const i18n = setupTexts();
    const asked = keysTheScreensAsk();
    expect(asked.length).toBeGreaterThan(0);
    const missing = asked.filter(({ ns, key }) => !i18n.exists(`${ns}:${key}`));
    expect(missing).toEqual([]);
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
