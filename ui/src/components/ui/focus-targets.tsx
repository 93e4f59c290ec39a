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
  /** The first control in the page's order whose name passes `test`, while it is on the page. */
  first(test: (name: string) => boolean): HTMLElement | null;
  /**
   * Focuses the control filed under `name` at once when there is one, else
   * as soon as one is filed while the focus has fallen to the page's body
   * (the view that draws it is still to come). The wish ends when the focus
   * moves anywhere first, and a later wish replaces it. With `otherwise`,
   * a wish that the next frame has not met goes to the control it answers
   * instead, unless the focus has moved on meanwhile.
   */
  focusWhenShown(name: string, otherwise?: () => HTMLElement | null): void;
}

/** Whether the focus has fallen out of every control, to the page's body. */
export function focusFell(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

const CONTROLS = "button, input, select, textarea, a[href], [tabindex]";

/**
 * The first control under `root` in the order Tab takes, skipping the ones
 * that are disabled, not drawn, inert or out of the Tab order; else none.
 */
export function firstControl(root: ParentNode = document.body): HTMLElement | null {
  for (const element of root.querySelectorAll<HTMLElement>(CONTROLS)) {
    if (element.tabIndex < 0 || element.matches(":disabled") || element.closest("[inert]")) continue;
    if (element.getClientRects().length === 0) continue;
    return element;
  }
  return null;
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
    first(test) {
      let found: HTMLElement | null = null;
      for (const [name, node] of filed) {
        if (!node.isConnected || !test(name)) continue;
        if (!found || found.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_PRECEDING) found = node;
      }
      return found;
    },
    focusWhenShown(name, otherwise) {
      const node = get(name);
      if (node) {
        wanted = null;
        node.focus();
        return;
      }
      wanted = name;
      const waitingAt = document.activeElement;
      const drop = () => {
        if (wanted === name) wanted = null;
      };
      document.addEventListener("focusin", drop, { once: true, capture: true });
      if (!otherwise) return;
      // The view has drawn what the wish waited for by the next frame, or it will not.
      requestAnimationFrame(() => {
        if (wanted !== name) return;
        wanted = null;
        document.removeEventListener("focusin", drop, { capture: true });
        if (document.activeElement !== waitingAt && !focusFell()) return;
        otherwise()?.focus();
      });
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
