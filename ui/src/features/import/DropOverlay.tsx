import { CloudUpload } from "lucide-react";

/** Shown above everything while files are dragged over the window; it never takes the pointer. */
export function DropOverlay({ dragActive }: { dragActive: boolean }) {
  if (!dragActive) return null;
  return (
    <div
      data-testid="drop-overlay"
      className="pointer-events-none fixed inset-0 z-50 bg-background/70 p-6 backdrop-blur-sm"
    >
      <div className="flex size-full flex-col items-center justify-center gap-4 rounded-2xl border-2 border-dashed border-primary bg-primary/5 text-primary">
        <div className="flex size-14 items-center justify-center rounded-xl bg-primary/10">
          <CloudUpload className="size-7" />
        </div>
        <p className="text-lg font-semibold">Drop project folder or .env file</p>
      </div>
    </div>
  );
}
