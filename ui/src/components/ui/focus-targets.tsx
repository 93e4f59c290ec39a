// The controls a view gives the focus to once what the user worked on has
// gone (a closed row, a deleted project, a hit opened in another view). Each
// is filed under a name its view makes while it is drawn, so finding it
// depends on nothing but that name.
import { createContext, useCallback, useContext, useState, type ReactNode, type RefCallback } from "react";

export interface FocusTargets {
  /** Files `node` under `name` until it is taken off the page. */
  file(name: string, node: HTMLElement): () => void;
  /** The control filed under `name`, while it is on the page. */
  get(name: string): HTMLElement | null;
  /**
   * Focuses the control filed under `name` at once when there is one, else
   * as soon as one is filed while the focus has fallen to the page's body
   * (the view that draws it is still to come). The wish ends when the focus
   * moves anywhere first, and a later wish replaces it.
   */
  focusWhenShown(name: string): void;
}

/** Whether the focus has fallen out of every control, to the page's body. */
export function focusFell(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

export function createFocusTargets(): FocusTargets {
  const filed = new Map<string, HTMLElement>();
  let wanted: string | null = null;
  const get = (name: string) => {
    const node = filed.get(name);
    return node?.isConnected ? node : null;
  };
  return {
    get,
    file(name, node) {
      filed.set(name, node);
      if (wanted === name) {
        wanted = null;
        if (focusFell()) node.focus();
      }
      return () => {
        if (filed.get(name) === node) filed.delete(name);
      };
    },
    focusWhenShown(name) {
      const node = get(name);
      if (node) {
        wanted = null;
        node.focus();
        return;
      }
      wanted = name;
      const drop = () => {
        if (wanted === name) wanted = null;
      };
      document.addEventListener("focusin", drop, { once: true, capture: true });
    },
  };
}

const FocusTargetsContext = createContext<FocusTargets | null>(null);

/**
 * The focus targets of the enclosing scope, or made once for a view drawn
 * outside any, which then provides them to its parts itself.
 */
export function useFocusTargetsOrOwn(): FocusTargets {
  const shared = useContext(FocusTargetsContext);
  const [own] = useState(() => shared ?? createFocusTargets());
  return shared ?? own;
}

/** Gives `targets` to the parts drawn inside. */
export function FocusTargetsProvider({ targets, children }: { targets: FocusTargets; children?: ReactNode }) {
  return <FocusTargetsContext.Provider value={targets}>{children}</FocusTargetsContext.Provider>;
}

/** A ref that files its element under `name` in the enclosing scope, when there is one. */
export function useFocusTarget(name: string): RefCallback<HTMLElement> {
  const targets = useContext(FocusTargetsContext);
  return useCallback((node: HTMLElement | null) => (node && targets ? targets.file(name, node) : undefined), [targets, name]);
}
