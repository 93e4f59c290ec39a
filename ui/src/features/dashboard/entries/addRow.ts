// The add row's texts and refusal, held by the dashboard view: its confirm's
// success empties and closes the row; closed by the user, it gives the focus
// back to the Add Key button that opened it.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { FocusTargets } from "../../../components/ui";
import type { EnvFileDetail } from "../../../lib/types";
import type { PendingWrite } from "../pendingWrite";
import type { AddKeyRowProps } from "./AddKeyRow";
import { focusNames } from "./focusNames";
import { newKeyProblem } from "./newKey";
import { newValueProblem, valueProblemText } from "./newValue";

export interface AddRow {
  open: boolean;
  /** Opens the row from the Add Key button filed under `opener`. */
  openFrom(opener: string): void;
  /** The row's inputs for the table while it is open, else null. */
  rowProps(onRequest: (write: PendingWrite) => void): AddKeyRowProps | null;
  /** Empties and closes the row after its key was added. */
  reset(): void;
}

// The refusal shown under the row, and whether it is about the value rather
// than the key.
const NO_PROBLEM = { text: "", ofValue: false };

export function useAddRow(activeEnvFile: EnvFileDetail | null, targets: FocusTargets): AddRow {
  const { t } = useTranslation("dashboard");
  const [open, setOpen] = useState(false);
  const opener = useRef<string>(focusNames.addKey);
  // Stable, so that the buttons that open the row are not drawn again with every keystroke.
  const openFrom = useCallback((from: string) => {
    opener.current = from;
    setOpen(true);
  }, []);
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
    const valueProblem = keyRefusal ? null : newValueProblem(valueText);
    const valueRefusal = valueProblem ? t(valueProblemText(valueProblem)) : "";
    setProblem({ text: keyRefusal || valueRefusal, ofValue: valueRefusal !== "" });
    if (keyRefusal || valueRefusal) return;
    onRequest({ kind: "add", envFileId: activeEnvFile.id, path: activeEnvFile.relative_path, keyName, value: valueText });
  };

  return {
    open,
    openFrom,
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
            onClose: () => {
              setOpen(false);
              targets.focusWhenShown(opener.current);
            },
          }
        : null,
    reset() {
      setKeyText("");
      setValueText("");
      setOpen(false);
    },
  };
}
