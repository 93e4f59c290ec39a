// @vitest-environment node
// The data files the desktop shell is built from: the application
// configuration and the window's permissions.
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

import { renderPermissionsFile, type PermissionsSource, type Resolved } from "../../config/resolve-permissions.mjs";

const read = (name: string) => readFileSync(new URL(`../../config/${name}`, import.meta.url), "utf8");

/** What these tests read of config/app.json. */
interface AppConfig {
  version: string;
  productName: string;
  package: { version: string; productName: string };
  windows: { label: string; create: boolean; url: string }[];
  build: { interfaceFiles: string };
  plugins: unknown;
}

describe("application configuration", () => {
  const config = JSON.parse(read("app.json")) as AppConfig;

  it("names one version and one product everywhere", () => {
    const interfacePackage = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8")) as {
      version: string;
    };
    expect(config.package.version).toBe(config.version);
    expect(interfacePackage.version).toBe(config.version);
    expect(config.package.productName).toBe(config.productName);
  });

  it("opens one window, main, on a page the interface build makes", () => {
    expect(config.windows.map((window) => window.label)).toEqual(["main"]);
    const [main] = config.windows;
    expect(main.create).toBe(true);
    expect(existsSync(new URL(`../${main.url}`, import.meta.url))).toBe(true);
    expect(config.build.interfaceFiles).toBe("../ui/dist");
  });

  it("leaves the update feed to the build, blank by default", () => {
    // Exactly these two members; a blank text counts as not configured.
    expect(config.plugins).toEqual({ updater: { endpoints: [""], pubkey: "" } });
  });
});

describe("window permissions", () => {
  const text = read("permissions.json");
  const doc = JSON.parse(text) as PermissionsSource & Resolved;
  const granted = new Set(doc.grants.map((grant) => grant.command));

  it("stores exactly what its sources resolve to", () => {
    expect(text).toBe(renderPermissionsFile(doc));
  });

  it("grants the window main the 103 plugin commands, and only plugin commands", () => {
    const perPlugin: Record<string, number> = {};
    for (const command of granted) {
      const plugin = command.split(":")[0];
      perPlugin[plugin] = (perPlugin[plugin] ?? 0) + 1;
    }
    expect(perPlugin).toEqual({
      app: 8, event: 4, image: 5, menu: 22, path: 8, resources: 1, tray: 12, webview: 4, window: 28,
      dialog: 3, opener: 2, process: 1, updater: 4, analytics: 1,
    });
    expect(doc.grants.every((g) => g.context === "local" && g.windows.join() === "main" && g.scope === null)).toBe(true);
    expect(doc.denied).toEqual([]);
  });

  it.each([
    ["process:restart", true],
    ["process:exit", false],
    ["opener:open_url", true],
    ["opener:open_path", false],
    ["dialog:message", true],
    ["updater:download_and_install", true],
    ["analytics:track_event", true],
    ["list_projects", false],
  ])("%s granted: %s", (command, expected) => {
    expect(granted.has(command)).toBe(expected);
  });

  it("limits the opener to web, mail and phone addresses", () => {
    expect(doc.globalScopes).toEqual({
      opener: {
        allow: [{ url: "mailto:*" }, { url: "tel:*" }, { url: "http://*" }, { url: "https://*" }],
        deny: [],
      },
    });
  });

  it("pairs an allow and a deny permission for every plugin command", () => {
    expect(Object.keys(doc.manifests)).toHaveLength(15);
    for (const manifest of Object.values(doc.manifests)) {
      const ids = new Set(manifest.permissions.map((p) => p.identifier));
      for (const id of ids) {
        if (id.startsWith("allow-") && id !== "allow-default-urls") expect(ids).toContain(`deny-${id.slice(6)}`);
      }
    }
  });
});
