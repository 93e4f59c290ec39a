// Stand-in until the shared env-file order lands.
import type { EnvFileDetail } from "../lib/types";

export function sortEnvFiles(files: readonly EnvFileDetail[]): EnvFileDetail[] {
  return [...files];
}
