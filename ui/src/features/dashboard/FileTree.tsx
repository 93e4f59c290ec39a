import { FileKey, Folder } from "lucide-react";
import { useTranslation } from "react-i18next";

import { classifyEnvFile, isNotOnDisk, ModeChip } from "../../components/env-files";
import { cn } from "../../components/ui";
import { treeIndent, treeRows, type TreeNode } from "./folderTree";

export interface FileTreeProps {
  node: TreeNode;
  selectedEnvFileId: string | null;
  setSelectedEnvFileId: (id: string) => void;
  depth?: number;
}

/** The folders and env files under `node`; folders are labels only. A file that only the workspace holds says so under its name. */
export function FileTree({ node, selectedEnvFileId, setSelectedEnvFileId, depth = 0 }: FileTreeProps) {
  const { t } = useTranslation("dashboard");
  return (
    <div className="flex flex-col gap-0.5">
      {treeRows(node, depth).map((row) => {
        const indent = { paddingLeft: `${treeIndent(row.depth)}px` };
        if (row.kind === "folder") {
          return (
            <div
              key={row.key}
              data-folder={row.name}
              style={indent}
              className="flex h-7 items-center gap-1.5 pr-2 text-xs text-muted-foreground"
            >
              <Folder className="size-3.5 shrink-0" />
              <span className="truncate">{row.name}</span>
            </div>
          );
        }
        const { file } = row;
        const kind = classifyEnvFile(file.relative_path);
        const selected = file.id === selectedEnvFileId;
        return (
          <button
            key={row.key}
            type="button"
            data-testid={`env-file-${file.id}`}
            aria-pressed={selected}
            style={indent}
            onClick={() => setSelectedEnvFileId(file.id)}
            className={cn(
              "flex w-full min-w-0 items-center gap-2 overflow-hidden rounded-lg py-1.5 pr-2 text-left transition-colors",
              selected
                ? "bg-primary text-primary-foreground shadow-sm"
                : "text-muted-foreground hover:bg-muted hover:text-foreground",
            )}
          >
            <FileKey className="size-4 shrink-0" />
            {/* The name and count keep at least half of the row; a longer
                mode chip gives way and is cut. */}
            <span className="flex min-w-1/2 flex-1 flex-col">
              <span data-testid={`tree-file-name-${file.id}`} className="truncate font-mono text-xs">
                {kind.file_label}
              </span>
              <span className={cn("truncate text-[10px]", selected ? "opacity-80" : "text-muted-foreground")}>
                {file.entries.length} keys{isNotOnDisk(file) && ` • ${t("notOnDisk")}`}
              </span>
            </span>
            <ModeChip mode={kind.mode_label} selected={selected} />
          </button>
        );
      })}
    </div>
  );
}
