// The dashboard's folder tree of env files, and the rows it is drawn as.
import type { EnvFileDetail } from "../../lib/types";

export interface TreeNode {
  name: string;
  /** Folder path from the project root joined with "/"; empty for the root. */
  path: string;
  children: TreeNode[];
  files: EnvFileDetail[];
}

/**
 * Builds the folder tree from env files given in display order. Each folder's
 * files keep that order (a subsequence of an ordered list stays ordered), and
 * child folders are sorted by name with the locale-aware comparison.
 */
export function buildFileTree(envFiles: readonly EnvFileDetail[]): TreeNode {
  const root: TreeNode = { name: "root", path: "", children: [], files: [] };
  for (const file of envFiles) {
    const pieces = file.relative_path.split("/");
    const fileName = pieces.pop() ?? "";
    let node = root;
    for (const folder of pieces) {
      let child = node.children.find((candidate) => candidate.name === folder);
      if (!child) {
        child = { name: folder, path: node.path ? `${node.path}/${folder}` : folder, children: [], files: [] };
        node.children.push(child);
      }
      node = child;
    }
    if (fileName) node.files.push(file);
  }
  sortFolders(root);
  return root;
}

function sortFolders(node: TreeNode): void {
  node.children.sort((a, b) => a.name.localeCompare(b.name));
  node.children.forEach(sortFolders);
}

/** Left indent in pixels of a tree row at `depth` (0 for the root's contents). */
export function treeIndent(depth: number): number {
  return depth * 14 + 8;
}

export type TreeRow =
  | { kind: "folder"; key: string; name: string; depth: number }
  | { kind: "file"; key: string; file: EnvFileDetail; depth: number };

/**
 * The rows of a node's contents from `depth` down: at every level the
 * folders first (each followed by its own contents), then the files.
 */
export function treeRows(node: TreeNode, depth = 0): TreeRow[] {
  const rows: TreeRow[] = [];
  for (const child of node.children) {
    rows.push({ kind: "folder", key: `folder:${child.path}`, name: child.name, depth });
    rows.push(...treeRows(child, depth + 1));
  }
  for (const file of node.files) rows.push({ kind: "file", key: `file:${file.id}`, file, depth });
  return rows;
}
