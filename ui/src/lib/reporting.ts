// Where the interface hands its failures for crash reporting. The rules that
// hold for every report (one Error shape, the silenced texts) live here; the
// client that actually sends a report is installed later with
// `setErrorSink`, and until then reports go nowhere.

/** Receives one failure worth reporting, tagged with the operation it broke. */
export type ErrorSink = (error: Error, operation: string) => void;

// Expected outcomes of a normal session, not faults: compared with the whole
// lower-cased message.
const SILENCED_TEXTS: ReadonlySet<string> = new Set(["invalid passphrase", "workspace is locked"]);

const discard: ErrorSink = () => {};
let sink: ErrorSink = discard;

/** Installs the crash-report client; `null` puts back the no-op default. */
export function setErrorSink(next: ErrorSink | null): void {
  sink = next ?? discard;
}

/** An Error object unchanged; any other value as a new Error with its text form. */
export function toError(failure: unknown): Error {
  return failure instanceof Error ? failure : new Error(String(failure));
}

/** True for the failures that are passed on to the caller but never reported. */
export function isSilenced(error: Error): boolean {
  return SILENCED_TEXTS.has(error.message.toLowerCase());
}

/**
 * Reports one failure with its operation tag (`shell.list_projects`,
 * `updater.check`). Skips the silenced texts; never throws towards the caller.
 */
export function reportError(failure: unknown, operation: string): void {
  const error = toError(failure);
  if (isSilenced(error)) return;
  try {
    sink(error, operation);
  } catch {
    // A broken reporter must not turn a handled failure into a second one.
  }
}
