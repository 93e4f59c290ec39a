// The add row's texts and refusal, held by the dashboard view: its confirm's
// success empties and closes the row.
import { useEffect, useState } from "react";

import type { EnvFileDetail } from "../../../lib/types";
import type { PendingWrite } from "../pendingWrite";
import type { AddKeyRowProps } from "./AddKeyRow";
import { newKeyProblem } from "./newKey";
import { newValueProblem } from "./newValue";

export interface AddRow {
  open: boolean;
  setOpen(open: boolean): void;
  /** The row's inputs for the table while it is open, else null. */
  rowProps(onRequest: (write: PendingWrite) => void): AddKeyRowProps | null;
  /** Empties and closes the row after its key was added. */
  reset(): void;
}

// The refusal shown under the row, and whether it is about the value rather
// than the key.
const NO_PROBLEM = { text: "", ofValue: false };

export function useAddRow(activeEnvFile: EnvFileDetail | null): AddRow {
  const [open, setOpen] = useState(false);
  const [keyText, setKeyText] = useState("");
  const [valueText, setValueText] = useState("");
  const [problem, setProblem] = useState(NO_PROBLEM);
  const clearProblem = () => setProblem(NO_PROBLEM);

  // The refusal names a file; another file needs its own check.
  const activeId = activeEnvFile?.id;
  useEffect(() => setProblem(NO_PROBLEM), [activeId]);

  const request = (onRequest: (write: PendingWrite) => void) => {
    const keyName = keyText.trim();
    if (!keyName || !activeEnvFile) return;
    const keyRefusal = newKeyProblem(
      keyName,
      activeEnvFile.entries.map((entry) => entry.key_name),
      activeEnvFile.relative_path,
    );
    const valueRefusal = keyRefusal ? "" : newValueProblem(valueText);
    setProblem({ text: keyRefusal || valueRefusal, ofValue: valueRefusal !== "" });
    if (keyRefusal || valueRefusal) return;
    onRequest({ kind: "add", envFileId: activeEnvFile.id, path: activeEnvFile.relative_path, keyName, value: valueText });
  };

  return {
    open,
    setOpen,
    rowProps: (onRequest) =>
      open && activeEnvFile
        ? {
            keyText,
            valueText,
            setKeyText: (text) => {
              setKeyText(text);
              clearProblem();
            },
            setValueText: (text) => {
              setValueText(text);
              if (problem.ofValue) clearProblem();
            },
            problem: problem.text,
            problemOfValue: problem.ofValue,
            lineNumber: activeEnvFile.entries.length + 1,
            onSave: () => request(onRequest),
            onClose: () => setOpen(false),
          }
        : null,
    reset() {
      setKeyText("");
      setValueText("");
      setOpen(false);
    },
  };
}
