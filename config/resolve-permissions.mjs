// Expands the permissions granted to each window (config/permissions.json,
// `windows`) through the plugin manifests into the flat grant table that the
// shell checks plugin calls against, so that nothing is expanded at run time.
//
//   node config/resolve-permissions.mjs          rewrite the resolved part
//   node config/resolve-permissions.mjs --check  exit 1 when it is stale
//
// Needs nothing but Node; the interface's tests import `resolvePermissions`.

import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const CORE_PREFIX = "core:";

/** The plugin name that page calls use: `window` for the manifest `core:window`. */
export function pluginName(manifestKey) {
  return manifestKey.startsWith(CORE_PREFIX) ? manifestKey.slice(CORE_PREFIX.length) : manifestKey;
}

// "core:path:default" names the set `default` of the manifest `core:path`:
// the identifier is what follows the last colon.
function splitReference(reference) {
  const at = reference.lastIndexOf(":");
  if (at <= 0) throw new Error(`permission reference without a plugin: ${reference}`);
  return [reference.slice(0, at), reference.slice(at + 1)];
}

/**
 * Returns {grants, denied, globalScopes} for the document's windows. Sets are
 * expanded recursively; an unknown manifest, set or permission is an error,
 * so a typo cannot silently grant less.
 */
export function resolvePermissions(doc) {
  const allowed = new Map(); // command key -> window labels
  const denied = new Map();
  const scopes = new Map(); // plugin -> {allow, deny}

  const expand = (reference, label, seen) => {
    const [manifestKey, identifier] = splitReference(reference);
    const manifest = doc.manifests[manifestKey];
    if (!manifest) throw new Error(`unknown permission manifest: ${manifestKey}`);
    if (manifest.defaultSet && manifest.defaultSet.identifier === identifier) {
      if (seen.has(reference)) return;
      seen.add(reference);
      for (const inner of manifest.defaultSet.permissions) {
        // Entries of a set name their own manifest's permissions unqualified,
        // or another manifest's set qualified.
        expand(inner.includes(":") ? inner : `${manifestKey}:${inner}`, label, seen);
      }
      return;
    }
    const permission = manifest.permissions.find((p) => p.identifier === identifier);
    if (!permission) throw new Error(`unknown permission: ${reference}`);
    const plugin = pluginName(manifestKey);
    for (const command of permission.allow) addLabel(allowed, `${plugin}:${command}`, label);
    for (const command of permission.deny) addLabel(denied, `${plugin}:${command}`, label);
    if (permission.scope) {
      const scope = scopes.get(plugin) ?? { allow: [], deny: [] };
      scope.allow.push(...permission.scope.allow);
      scope.deny.push(...permission.scope.deny);
      scopes.set(plugin, scope);
    }
  };

  for (const [label, window] of Object.entries(doc.windows)) {
    for (const reference of window.permissions) expand(reference, label, new Set());
  }

  const grants = [...allowed.keys()].sort().map((command) => ({
    command,
    context: "local",
    windows: allowed.get(command),
    webviews: [],
    scope: null,
  }));
  const deniedList = [...denied.keys()].sort().map((command) => ({ command, windows: denied.get(command) }));
  const globalScopes = Object.fromEntries([...scopes.entries()].sort(([a], [b]) => (a < b ? -1 : 1)));
  return { grants, denied: deniedList, globalScopes };
}

function addLabel(map, key, label) {
  const labels = map.get(key) ?? [];
  if (!labels.includes(label)) labels.push(label);
  map.set(key, labels);
}

// JSON with two-space indents, but any value that fits on one line is kept on
// one line, so that each permission and each grant reads as one row.
// `lead` is the width already taken on the line (the member name).
export function formatJson(value, indent = "", lead = 0) {
  const inline = formatInline(value);
  if (indent.length + lead + inline.length <= 120 || value === null || typeof value !== "object") return inline;
  const inner = indent + "  ";
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    return `[\n${value.map((v) => inner + formatJson(v, inner)).join(",\n")}\n${indent}]`;
  }
  const entries = Object.entries(value);
  if (entries.length === 0) return "{}";
  const body = entries.map(([k, v]) => {
    const name = `${JSON.stringify(k)}: `;
    return `${inner}${name}${formatJson(v, inner, name.length)}`;
  });
  return `{\n${body.join(",\n")}\n${indent}}`;
}

function formatInline(value) {
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(formatInline).join(", ")}]`;
  const entries = Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}: ${formatInline(v)}`);
  return entries.length === 0 ? "{}" : `{ ${entries.join(", ")} }`;
}

/** The whole file as it should read: the sources, then what they resolve to. */
export function renderPermissionsFile(doc) {
  const { grants, denied, globalScopes } = resolvePermissions(doc);
  const full = { manifests: doc.manifests, windows: doc.windows, grants, denied, globalScopes };
  return formatJson(full) + "\n";
}

const isMain = process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1];
if (isMain) {
  const file = fileURLToPath(new URL("./permissions.json", import.meta.url));
  const current = readFileSync(file, "utf8");
  const wanted = renderPermissionsFile(JSON.parse(current));
  if (process.argv.includes("--check")) {
    if (current !== wanted) {
      console.error("config/permissions.json is stale: run node config/resolve-permissions.mjs");
      process.exit(1);
    }
  } else if (current !== wanted) {
    writeFileSync(file, wanted);
  }
}
