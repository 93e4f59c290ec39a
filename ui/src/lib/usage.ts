// Anonymous usage events of the interface. The core is asked once per page
// whether usage analytics is on (`analytics_enabled`, answered false when the
// build carries no analytics key); every event waits for that one answer and
// is then sent through the shell's analytics plugin or dropped. No event
// carries a name, path, key, value, passphrase or search text, and nothing
// here ever fails towards its caller.
import { commands } from "./commands";
import { invoke } from "./shell";

export type UsageEventName =
  | "onboarding_started"
  | "workspace_initialized"
  | "project_imported"
  | "env_entry_changed"
  | "env_files_compared"
  | "env_file_generated";

/** What the callers pass; each event takes only its own properties from it. */
export interface UsageData {
  import_source?: "folder" | "env_file" | "drag_drop";
  was_existing?: "yes" | "no";
  action?: "update" | "add" | "delete";
  /** Number of compared files. */
  file_count?: number;
  method?: "copy_existing" | "from_example" | "add_missing" | "redacted_export";
}

export type UsageProps = { schema_version: "v1" } & Record<string, string | number>;

export const USAGE_SCHEMA_VERSION = "v1";

const PROPERTIES: Record<UsageEventName, readonly (keyof UsageData)[]> = {
  onboarding_started: [],
  workspace_initialized: ["import_source"],
  project_imported: ["import_source", "was_existing"],
  env_entry_changed: ["action"],
  env_files_compared: ["file_count"],
  env_file_generated: ["method"],
};

/** The properties sent with one event. */
export function usageProps(name: UsageEventName, data: UsageData = {}): UsageProps {
  const props: UsageProps = { schema_version: USAGE_SCHEMA_VERSION };
  for (const key of PROPERTIES[name]) {
    if (key === "file_count") {
      const whole = Math.trunc(Number(data.file_count));
      props.file_count = Number.isFinite(whole) ? Math.max(2, whole) : 2;
    } else if (data[key] !== undefined) {
      props[key] = data[key];
    }
  }
  return props;
}

// One question per page: the pending answer is kept, and a failed question
// counts as "off" for the rest of the page.
let enabled: Promise<boolean> | undefined;

/** Whether usage analytics is on: the page's one answer, false after a failed question. */
export function usageEnabled(): Promise<boolean> {
  enabled ??= commands.analyticsEnabled().then(
    (answer) => answer === true,
    () => false,
  );
  return enabled;
}

/** Sends one usage event when usage analytics is on; resolves in every case. */
export async function trackUsage(name: UsageEventName, data: UsageData = {}): Promise<void> {
  const props = usageProps(name, data);
  if (!(await usageEnabled())) return;
  try {
    await invoke("analytics:track_event", { name, props });
  } catch {
    // A lost usage event is not worth a report or a notice.
  }
}
