// A recording stand-in for the desktop shell's page bridge, for unit tests:
// every call is recorded, replies come from per-command handlers, and tests
// push shell events through `emit`.
import type { ShellBridge } from "../lib/shell";

export type Reply = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  /** Every call in order: [name, args]. */
  calls: [string, Record<string, unknown>][];
  /** Names of the calls in order. */
  names(): string[];
  /** Sets the reply of a command; a thrown value or a rejected promise becomes the failure. */
  reply(name: string, reply: Reply): void;
  /** Sets a fixed reply of a command. */
  reply(name: string, value: unknown): void;
  /** A command that fails with `text`, as the core does. */
  fail(name: string, text: string): void;
  /** Delivers an event to every current subscriber. */
  emit(event: string, payload: unknown): void;
  /** Number of live subscriptions to `event`. */
  listeners(event: string): number;
  uninstall(): void;
}

/** Installs a fake bridge on `window`; unknown commands fail as the shell's do. */
export function installFakeBridge(): FakeBridge {
  const calls: [string, Record<string, unknown>][] = [];
  const replies = new Map<string, Reply>();
  const subscribers = new Map<string, Set<(payload: unknown) => void>>();

  const bridge: ShellBridge = {
    async invoke(name, args) {
      calls.push([name, args]);
      const reply = replies.get(name);
      if (!reply) throw `Command ${name} not found`;
      return reply(args);
    },
    async listen(event, handler) {
      const set = subscribers.get(event) ?? new Set();
      subscribers.set(event, set);
      const wrapped = (payload: unknown) => handler(payload);
      set.add(wrapped);
      return () => void set.delete(wrapped);
    },
  };
  window.__KEYLOFT__ = bridge;

  return {
    calls,
    names: () => calls.map(([name]) => name),
    reply(name: string, reply: unknown) {
      replies.set(name, typeof reply === "function" ? (reply as Reply) : () => reply);
    },
    fail(name, text) {
      replies.set(name, () => Promise.reject(text));
    },
    emit(event, payload) {
      for (const handler of [...(subscribers.get(event) ?? [])]) handler(payload);
    },
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    uninstall() {
      delete window.__KEYLOFT__;
    },
  };
}
