// Runs before any other script of the page: the page-global record that
// names the release and ties this script to its source maps at the
// crash-report service.
declare const __KEYLOFT_DEBUG_ID__: string;

/** The page's crash-report release. */
export const CRASH_REPORT_RELEASE = "keyloft-app@v2.0.1";

const page = globalThis as typeof globalThis & {
  SENTRY_RELEASE?: { id: string };
  _sentryDebugIds?: Record<string, string>;
};
page.SENTRY_RELEASE = { id: CRASH_REPORT_RELEASE };
const stack = new Error().stack;
if (stack) {
  page._sentryDebugIds ??= {};
  page._sentryDebugIds[stack] = __KEYLOFT_DEBUG_ID__;
}
