// The page's crash reporting: the client for web pages with the settings
// built into the page (it reads no environment variable), the redaction of
// everything it sends, and the sink that `reportError` hands failures to.
import * as Sentry from "@sentry/react";
import type { Breadcrumb, BrowserOptions } from "@sentry/react";

import { CRASH_REPORT_RELEASE } from "./crashReportRelease";
import { redactDeep } from "./redaction";
import { setErrorSink } from "./reporting";

// The core's built-in crash-report endpoint, given to the build; blank when
// the build was given none, which leaves the client without an endpoint.
declare const __KEYLOFT_SENTRY_DSN__: string;

export const CRASH_REPORT_DSN: string = __KEYLOFT_SENTRY_DSN__;
export const CRASH_REPORT_ENVIRONMENT = "production";

// Console lines and network calls may quote anything the page handled.
const DROPPED_BREADCRUMBS: ReadonlySet<string> = new Set(["console", "fetch", "xhr"]);

/** Keeps a breadcrumb, redacted, unless it is of a dropped category. */
export function filterBreadcrumb(breadcrumb: Breadcrumb): Breadcrumb | null {
  if (breadcrumb.category !== undefined && DROPPED_BREADCRUMBS.has(breadcrumb.category)) return null;
  return redactDeep(breadcrumb);
}

/** The client's settings; every other behaviour is the client's default for a web page. */
export function crashReportOptions(dsn: string = CRASH_REPORT_DSN): BrowserOptions {
  return {
    dsn: dsn.trim() === "" ? undefined : dsn,
    environment: CRASH_REPORT_ENVIRONMENT,
    release: CRASH_REPORT_RELEASE,
    // No personal data: no user fields or address, no cookies.
    dataCollection: { userInfo: false, cookies: false },
    tracesSampleRate: 0,
    maxBreadcrumbs: 20,
    initialScope: { tags: { platform: "frontend" } },
    beforeBreadcrumb: filterBreadcrumb,
    beforeSend: (event) => redactDeep(event),
  };
}

/** Captures one failure in a fresh scope tagged with its operation. */
export function captureFailure(error: Error, operation: string): void {
  Sentry.withScope((scope) => {
    scope.setTag("operation", operation);
    Sentry.captureException(error);
  });
}

let initialised = false;

/** Sets up crash reporting once per page, before the interface is mounted. */
export function setupCrashReporting(): void {
  if (initialised) return;
  initialised = true;
  Sentry.init(crashReportOptions());
  setErrorSink(captureFailure);
}
