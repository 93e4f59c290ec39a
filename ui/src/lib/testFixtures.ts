// Fixtures shared by the interface's tests.
import type { EnvFileDetail, MaskedEnvEntry } from "./types";

/** An env file as the core reports it: read from disk (a hash), empty unless `extra` says otherwise. */
export function envFileDetail(relative_path: string, extra: Partial<EnvFileDetail> = {}): EnvFileDetail {
  return {
    id: relative_path,
    relative_path,
    environment_name: "",
    file_hash: "5f2c6e1b9a0d4c3e8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c",
    exists_on_disk: true,
    last_modified_at: null,
    entries: [],
    parse_issues: [],
    ...extra,
  };
}

/** A secret entry `key_name` of the file `env_file_id`, on line 1 unless `extra` says otherwise. */
export function maskedEntry(env_file_id: string, key_name: string, extra: Partial<MaskedEnvEntry> = {}): MaskedEnvEntry {
  return {
    id: `${env_file_id}:${key_name}`,
    env_file_id,
    key_name,
    masked_value: "********",
    value_preview: null,
    is_secret: true,
    is_empty: false,
    is_placeholder: false,
    line_number: 1,
    updated_at: "",
    ...extra,
  };
}
