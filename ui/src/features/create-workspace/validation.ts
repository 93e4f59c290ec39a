/** The smallest passphrase the dialog lets through; counted in UTF-16 code units, as typed. */
export const MIN_PASSPHRASE_LENGTH = 8;

export interface PassphraseCheck {
  /** The line under the passphrase, or none. */
  lengthError: string | null;
  /** The line under the confirmation, or none. */
  mismatchError: string | null;
  canSubmit: boolean;
}

// Blank passphrases are let through on purpose: the core refuses them with
// its own text, which the user then sees as the notice.
export function checkPassphrase(passphrase: string, confirmation: string, busy: boolean): PassphraseCheck {
  const length = passphrase.length;
  return {
    lengthError:
      length > 0 && length < MIN_PASSPHRASE_LENGTH
        ? `Passphrase must be at least ${MIN_PASSPHRASE_LENGTH} characters (currently ${length}).`
        : null,
    mismatchError: confirmation !== "" && confirmation !== passphrase ? "Passphrases do not match." : null,
    canSubmit: !busy && length >= MIN_PASSPHRASE_LENGTH && confirmation === passphrase,
  };
}
