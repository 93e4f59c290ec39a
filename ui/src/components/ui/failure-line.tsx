// A dialog that stays open because its operation failed says why inside its
// panel: the notice that carries the failure too may stand under the
// dialog's layer, or go after a few seconds while the dialog stays.
import { useCallback, useEffect, useRef, useState, type ComponentProps } from "react";

import { cn } from "./utils";

/** What an operation answers: the failure's text, or nothing when it succeeded. */
export type FailureText = string | null | undefined | void;

export interface OperationFailure {
  /** The failure of the last attempt, or null. */
  text: string | null;
  /**
   * Starts an attempt: clears the failure shown, then shows the one its
   * outcome answers, unless another attempt or a reset has come meanwhile.
   */
  attempt(outcome: FailureText | Promise<FailureText>): void;
  /** Clears the failure and forgets the outcome of an attempt still running. */
  reset(): void;
}

export function useOperationFailure(): OperationFailure {
  const [text, setText] = useState<string | null>(null);
  const attempts = useRef(0);
  const reset = useCallback(() => {
    attempts.current += 1;
    setText(null);
  }, []);
  const attempt = useCallback((outcome: FailureText | Promise<FailureText>) => {
    const own = ++attempts.current;
    setText(null);
    Promise.resolve(outcome).then(
      (answer) => {
        if (attempts.current === own) setText(typeof answer === "string" && answer !== "" ? answer : null);
      },
      // A rejection is the caller's to handle; it names no failure to show.
      () => {},
    );
  }, []);
  return { text, attempt, reset };
}

/** The failure's line in a dialog's panel, brought into view when the panel scrolls; nothing without one. */
export function FailureLine({ text, className, ...props }: { text: string | null } & Omit<ComponentProps<"p">, "children">) {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (text) line.current?.scrollIntoView({ block: "nearest" });
  }, [text]);
  if (!text) return null;
  return (
    <p
      ref={line}
      role="alert"
      className={cn("rounded-lg bg-destructive/10 px-3 py-2 text-sm wrap-anywhere text-destructive", className)}
      {...props}
    >
      {text}
    </p>
  );
}
