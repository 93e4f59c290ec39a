// The dashboard's folder tree of env files, and the rows it is drawn as.
//
// A relative path may be as deep as the file system lets the core import
// it, so nothing here recurses once per folder level (the page's stack would
// run out), and a folder's path is a slice of one file's relative path rather
// than its parent's path plus the name (which grows with the square of the
// depth once the paths are read).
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
  const childrenByName = new Map<TreeNode, Map<string, TreeNode>>();
  for (const file of envFiles) {
    const relativePath = file.relative_path;
    const pieces = relativePath.split("/");
    const fileName = pieces.pop() ?? "";
    let node = root;
    // `start` is where the current piece begins in the relative path, `from`
    // where the current folder's path begins: a folder whose parent has no
    // path is named alone, so leading empty pieces do not count.
    let start = 0;
    let from = 0;
    for (const folder of pieces) {
      const end = start + folder.length;
      if (node.path === "") from = start;
      let named = childrenByName.get(node);
      if (!named) {
        named = new Map();
        childrenByName.set(node, named);
      }
      let child = named.get(folder);
      if (!child) {
        child = { name: folder, path: relativePath.slice(from, end), children: [], files: [] };
        named.set(folder, child);
        node.children.push(child);
      }
      node = child;
      start = end + 1;
    }
    if (fileName) node.files.push(file);
  }
  sortFolders(root);
  return root;
}

function sortFolders(root: TreeNode): void {
  const waiting = [root];
  for (let node = waiting.pop(); node; node = waiting.pop()) {
    node.children.sort((a, b) => a.name.localeCompare(b.name));
    for (const child of node.children) waiting.push(child);
  }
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
  // One frame a folder on the way down: the next child to draw, and the
  // folder's files once every child is drawn.
  const open = [{ node, depth, next: 0 }];
  while (open.length > 0) {
    const frame = open[open.length - 1];
    if (frame.next < frame.node.children.length) {
      const child = frame.node.children[frame.next++];
      rows.push({ kind: "folder", key: `folder:${child.path}`, name: child.name, depth: frame.depth });
      open.push({ node: child, depth: frame.depth + 1, next: 0 });
      continue;
    }
    for (const file of frame.node.files) rows.push({ kind: "file", key: `file:${file.id}`, file, depth: frame.depth });
    open.pop();
  }
  return rows;
}
