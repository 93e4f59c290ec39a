// Types of the permission resolver, for the interface's tests.
export interface Permission {
  identifier: string;
  allow: string[];
  deny: string[];
  scope?: { allow: unknown[]; deny: unknown[] };
}
export interface Manifest {
  defaultSet?: { identifier: string; description: string; permissions: string[] };
  permissions: Permission[];
}
export interface Grant {
  command: string;
  context: "local";
  windows: string[];
  webviews: string[];
  scope: null;
}
export interface PermissionsSource {
  manifests: Record<string, Manifest>;
  windows: Record<string, { permissions: string[] }>;
}
export interface Resolved {
  grants: Grant[];
  denied: { command: string; windows: string[] }[];
  globalScopes: Record<string, { allow: unknown[]; deny: unknown[] }>;
}
export function pluginName(manifestKey: string): string;
export function resolvePermissions(doc: PermissionsSource): Resolved;
export function formatJson(value: unknown, indent?: string, lead?: number): string;
export function renderPermissionsFile(doc: PermissionsSource): string;
