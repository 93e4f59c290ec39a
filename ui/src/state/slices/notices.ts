// The notice bar and the call wrapper: every command call of the state goes
// through `wrapped`, which marks the state busy, turns a failure into an
// error notice (the command object has already reported it) and never
// rejects; a notice goes away on its own after a while.
import { toError } from "../../lib/reporting";
import type { NoticeFields, NoticeKind, NoticeOperations } from "../types";
import type { Slice, StoreCore } from "./slice";

/** How long an error notice stays. */
export const ERROR_NOTICE_MS = 8_000;
/** How long a success or info notice stays. */
export const NOTICE_MS = 5_000;

export const NOTICE_FIELDS: NoticeFields = { notice: "", noticeKind: "", busy: false };

/** A failed outcome carries the text its notice shows. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; message: string };

export interface WrapOptions {
  successText?: string;
  preserveNotice?: boolean;
}

/** What the other slices call their commands through. */
export interface Calls {
  wrapped<T>(call: () => Promise<T>, options?: WrapOptions): Promise<Outcome<T>>;
  showNotice(notice: string, noticeKind: Exclude<NoticeKind, "">): void;
}

export function createNotices(core: StoreCore): Slice<NoticeOperations> & Calls {
  let timer: ReturnType<typeof setTimeout> | undefined;

  function stopTimer(): void {
    clearTimeout(timer);
    timer = undefined;
  }

  function restartTimer(): void {
    stopTimer();
    const { notice, noticeKind } = core.fields;
    if (!notice || !core.running) return;
    timer = setTimeout(
      () => {
        timer = undefined;
        core.update({ notice: "", noticeKind: "" });
      },
      noticeKind === "error" ? ERROR_NOTICE_MS : NOTICE_MS,
    );
  }

  function showNotice(notice: string, noticeKind: Exclude<NoticeKind, "">): void {
    core.update({ notice, noticeKind });
  }

  async function wrapped<T>(call: () => Promise<T>, options: WrapOptions = {}): Promise<Outcome<T>> {
    core.update(options.preserveNotice ? { busy: true } : { busy: true, notice: "", noticeKind: "" });
    try {
      const value = await call();
      if (options.successText !== undefined) showNotice(options.successText, "success");
      return { ok: true, value };
    } catch (failure) {
      const message = toError(failure).message;
      showNotice(message, "error");
      return { ok: false, message };
    } finally {
      core.update({ busy: false });
    }
  }

  return {
    operations: { clearNotice: () => core.update({ notice: "", noticeKind: "" }) },
    react(before, after) {
      if (after.notice !== before.notice || after.noticeKind !== before.noticeKind) restartTimer();
    },
    start: restartTimer,
    stop: stopTimer,
    wrapped,
    showNotice,
  };
}
