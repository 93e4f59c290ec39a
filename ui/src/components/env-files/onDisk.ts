// Whether a stored env file stands for a file on disk at all.
import type { EnvFileDetail } from "../../lib/types";

/**
 * True for a stored file that no scan has read from disk (what a bundle
 * brings): its values live only in the workspace, so the window never calls
 * it synced and has no hash of it to show.
 */
export function isNotOnDisk(file: Pick<EnvFileDetail, "file_hash">): boolean {
  return file.file_hash === "";
}
