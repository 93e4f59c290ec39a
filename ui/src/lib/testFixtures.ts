// Fixtures shared by the interface's tests.
import type { EnvFileDetail } from "./types";

/** An env file as the core reports it: present on disk, empty unless `extra` says otherwise. */
export function envFileDetail(relative_path: string, extra: Partial<EnvFileDetail> = {}): EnvFileDetail {
  return {
    id: relative_path,
    relative_path,
    environment_name: "",
    file_hash: "",
    exists_on_disk: true,
    last_modified_at: null,
    entries: [],
    parse_issues: [],
    ...extra,
  };
}
