// Asks for the passphrase that encrypts the first import. It closes only by
// its cancel button or a successful create-and-import: losing a half-typed
// passphrase to a stray Escape or click would be worse than a missing shortcut.
// A failed submit keeps it open and says why inside it: the screen behind
// shows the notice under the dialog's layer, where it cannot be read. While
// it is open the focus stays in its panel, as in the kit's dialogs, so that
// nothing behind the layer (an unlock field, an import screen's buttons)
// takes a key.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { KeyRound, X } from "lucide-react";
import { useEffect, useRef, useState, type Ref } from "react";

import { Button } from "../../components/ui/button";
import { FailureLine, useOperationFailure } from "../../components/ui/failure-line";
import { firstControl } from "../../components/ui/focus-targets";
import { Input } from "../../components/ui/input";
import { focusInsteadOnClose, useFocusBefore } from "../../components/ui/modal-layer";
import { Tooltip } from "../../components/ui/tooltip";
import type { PendingImportTarget } from "../../state";
import { checkPassphrase } from "./validation";

export interface CreateWorkspaceDialogProps {
  target: PendingImportTarget | null;
  busy: boolean;
  onCancel: () => void;
  /** Answers the failure's text, or none when the workspace was made and the target imported. */
  onSubmit: (passphrase: string) => Promise<string | null>;
}

interface PassphraseFieldProps {
  id: string;
  label: string;
  placeholder: string;
  inputRef?: Ref<HTMLInputElement>;
  value: string;
  onChange: (value: string) => void;
  onEnter?: () => void;
  /** The line under the field, or none. */
  error: string | null;
  errorTestId: string;
}

function PassphraseField({ id, label, placeholder, inputRef, value, onChange, onEnter, error, errorTestId }: PassphraseFieldProps) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <Input
        ref={inputRef}
        id={id}
        type="password"
        autoComplete="new-password"
        placeholder={placeholder}
        aria-invalid={error !== null || undefined}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (onEnter && event.key === "Enter") {
            event.preventDefault();
            onEnter();
          }
        }}
      />
      {error && (
        <p data-testid={errorTestId} className="text-xs text-destructive">
          {error}
        </p>
      )}
    </div>
  );
}

export function CreateWorkspaceDialog({ target, busy, onCancel, onSubmit }: CreateWorkspaceDialogProps) {
  const [passphrase, setPassphrase] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const failure = useOperationFailure();
  const path = target?.target.path;

  // A different target (or none) starts from empty fields and no failure;
  // the same path again keeps them. A submit still running for the old
  // target no longer speaks for this one.
  const { reset: resetFailure } = failure;
  useEffect(() => {
    setPassphrase("");
    setConfirmation("");
    resetFailure();
  }, [path, resetFailure]);

  // The passphrase takes the focus when the panel opens; the control that
  // held it before gets it back when the panel goes. When that control is
  // gone (the unlock screen, left by a new workspace) or there was none (the
  // panel opened by a drop), a focus that the screen now shown has placed
  // stays, else its first control takes it.
  const passphraseInput = useRef<HTMLInputElement>(null);
  const focusBefore = useFocusBefore();
  const takeFirstFocus = (event: Event) => {
    event.preventDefault();
    focusBefore.remember();
    passphraseInput.current?.focus();
  };
  const giveFocusBack = (event: Event) => {
    if (focusInsteadOnClose(event, focusBefore.take())) return;
    event.preventDefault();
    const panel = event.currentTarget instanceof Node ? event.currentTarget : null;
    const active = document.activeElement;
    if (active instanceof HTMLElement && active !== document.body && active.isConnected && !panel?.contains(active)) return;
    firstControl()?.focus();
  };
  const keepOpen = (event: Event) => event.preventDefault();

  if (!target) return null;
  const check = checkPassphrase(passphrase, confirmation, busy);
  const submit = () => {
    if (!check.canSubmit) return;
    failure.attempt(onSubmit(passphrase));
  };

  // Drawn in place, not at the end of the document: the drop overlay, drawn
  // after it, stays above it.
  return (
    <DialogPrimitive.Root open>
      <div
        data-testid="create-workspace-dialog"
        className="fixed inset-0 z-50 flex items-center justify-center bg-background/80 p-4 backdrop-blur-sm"
      >
        <DialogPrimitive.Content
          aria-describedby={undefined}
          onOpenAutoFocus={takeFirstFocus}
          onCloseAutoFocus={giveFocusBack}
          onEscapeKeyDown={keepOpen}
          onPointerDownOutside={keepOpen}
          onInteractOutside={keepOpen}
          className="max-h-full w-full max-w-md overflow-y-auto rounded-xl bg-popover text-popover-foreground shadow-lg ring-1 ring-foreground/10 outline-none"
        >
          <div className="flex items-start gap-3 border-b p-4">
            <div className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-primary text-primary-foreground">
              <KeyRound className="size-4" />
            </div>
            <div className="min-w-0 flex-1">
              <DialogPrimitive.Title className="font-semibold">Create encrypted workspace</DialogPrimitive.Title>
              <p className="text-sm text-muted-foreground">
                Keyloft needs a passphrase to encrypt imported secrets locally on this device.
              </p>
            </div>
            <Tooltip label="Cancel import">
              <Button variant="ghost" size="icon-sm" aria-label="Cancel import" data-testid="cancel-import" onClick={onCancel}>
                <X />
              </Button>
            </Tooltip>
          </div>
          <div className="flex flex-col gap-4 p-4">
            <div className="rounded-lg bg-muted/60 px-3 py-2 text-sm">
              <div className="text-xs font-medium text-muted-foreground" data-testid="import-target-kind">
                {target.target.kind === "env_file" ? "Env file" : "Project folder"}
              </div>
              <div className="font-mono text-xs wrap-anywhere" data-testid="import-target-path">
                {target.target.path}
              </div>
            </div>
            <div className="rounded-lg border border-primary/30 bg-primary/5 px-3 py-2 text-xs">
              <div className="font-medium">🔒 Local Encryption Policy</div>
              <p className="text-muted-foreground">
                Secrets are encrypted locally on disk with AES-256-GCM. Passphrases are never sent to any cloud server or
                telemetry endpoint.
              </p>
            </div>
            <PassphraseField
              id="new-passphrase"
              label="Passphrase"
              placeholder="At least 8 characters"
              inputRef={passphraseInput}
              value={passphrase}
              onChange={setPassphrase}
              error={check.lengthError}
              errorTestId="passphrase-length-error"
            />
            <PassphraseField
              id="confirm-passphrase"
              label="Confirm passphrase"
              placeholder="Re-enter passphrase"
              value={confirmation}
              onChange={setConfirmation}
              onEnter={submit}
              error={check.mismatchError}
              errorTestId="passphrase-mismatch-error"
            />
            <p className="text-xs text-muted-foreground">
              ⚠️ <strong>Important:</strong> Store this passphrase safely. If lost, encrypted workspace secrets cannot be
              recovered.
            </p>
            {/* A panel taller than the window scrolls; the failure is brought into view. */}
            <FailureLine text={failure.text} data-testid="create-workspace-failure" />
            <Button data-testid="create-workspace-submit" className="w-full" disabled={!check.canSubmit} onClick={submit}>
              Import and Encrypt Workspace
            </Button>
          </div>
        </DialogPrimitive.Content>
      </div>
    </DialogPrimitive.Root>
  );
}
