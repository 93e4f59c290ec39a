// The first thing a user meets: where to bring a project in. A drop lands on
// the window wherever it falls; the zone only shows that a drag is over it.
import { CloudUpload, FileKey, FolderOpen, HardDrive, Lock, Shield } from "lucide-react";

import { LogoMark } from "../../components/theme/LogoMark";
import { Button } from "../../components/ui/button";
import { cn } from "../../components/ui/utils";
import { UsageDisclosure } from "./usageDisclosure";

export interface ImportScreenProps {
  busy: boolean;
  notice: string;
  dragActive: boolean;
  embedded?: boolean;
  openProjectFolder: () => void;
  openEnvFile: () => void;
}

const PROMISES = [
  [Shield, "100% Local-First"],
  [Lock, "AES-256 Encrypted"],
  [HardDrive, "No Cloud Sync"],
] as const;

function DropZone({ busy, notice, dragActive, openProjectFolder, openEnvFile }: Omit<ImportScreenProps, "embedded">) {
  return (
    <div className="w-full max-w-3xl">
      <div
        data-testid="drop-zone"
        data-drag-active={dragActive}
        className={cn(
          "flex flex-col items-center gap-5 rounded-2xl border-2 border-dashed px-6 py-10 text-center transition-colors",
          dragActive ? "border-primary bg-primary/5 ring-1 ring-primary" : "border-border bg-card/70",
        )}
      >
        <div className="flex size-14 items-center justify-center rounded-xl bg-primary/10 text-primary">
          <CloudUpload className="size-7" />
        </div>
        <div className="space-y-2">
          <h2 className="text-lg font-semibold">Import a project to begin</h2>
          <p className="mx-auto max-w-lg text-sm text-muted-foreground">
            Drop a project folder or a single .env file here. Keyloft will scan env files first, then ask for a
            passphrase only when it is ready to encrypt your secrets.
          </p>
        </div>
        <div className="flex flex-wrap justify-center gap-3">
          <Button size="lg" data-testid="open-folder" disabled={busy} onClick={openProjectFolder}>
            <FolderOpen />
            Open Folder
          </Button>
          <Button size="lg" variant="outline" data-testid="open-env-file" disabled={busy} onClick={openEnvFile}>
            <FileKey />
            Open .env File
          </Button>
        </div>
        <div className="grid w-full max-w-lg grid-cols-3 gap-2 border-t pt-4">
          {PROMISES.map(([Icon, caption]) => (
            <div key={caption} className="flex flex-col items-center gap-1 text-xs text-muted-foreground">
              <Icon className="size-4 text-primary" />
              <span>{caption}</span>
            </div>
          ))}
        </div>
        <UsageDisclosure className="max-w-lg text-[11px] leading-relaxed text-muted-foreground" />
      </div>
      {notice !== "" && (
        <p data-testid="screen-notice" className="mt-4 text-center text-sm text-muted-foreground">
          {notice}
        </p>
      )}
    </div>
  );
}

export function ImportScreen({ embedded = false, ...zone }: ImportScreenProps) {
  if (embedded) {
    return (
      <div data-testid="import-screen" className="flex min-h-[calc(100vh-180px)] items-center justify-center">
        <DropZone {...zone} />
      </div>
    );
  }
  return (
    <main data-testid="import-screen" className="flex min-h-screen justify-center px-6 py-8">
      <div className="flex w-full max-w-5xl flex-col">
        <header className="flex items-center gap-3">
          <LogoMark size={36} className="rounded-lg" />
          <div>
            <h1 className="text-lg font-semibold leading-tight">Keyloft</h1>
            <p className="text-sm text-muted-foreground">Fast local env workspace for developers</p>
          </div>
        </header>
        <div className="flex flex-1 items-center justify-center py-8">
          <DropZone {...zone} />
        </div>
      </div>
    </main>
  );
}
