// Shell event subscriptions that can be ended before they are in place.
import { listen, type Unlisten } from "../lib/shell";

/**
 * Subscribes to a shell event at once and answers the function that ends the
 * subscription, also when it is still being set up (it ends once in place).
 * A page outside the shell, or a refused subscription, simply hears nothing.
 */
export function subscribe<T>(event: string, handler: (payload: T) => void): Unlisten {
  let ended = false;
  let end: Unlisten | undefined;
  listen<T>(event, (payload) => {
    if (!ended) handler(payload);
  }).then(
    (unlisten) => {
      if (ended) unlisten();
      else end = unlisten;
    },
    () => {},
  );
  return () => {
    if (ended) return;
    ended = true;
    end?.();
  };
}
