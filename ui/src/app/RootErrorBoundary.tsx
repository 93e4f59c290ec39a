// The outermost component of the page: a render failure anywhere below is
// reported (as a handled error, with the component stack) and the whole
// interface gives way to a fallback that only a restart clears.
import { ErrorBoundary } from "@sentry/react";
import type { ReactNode } from "react";

export function RootErrorFallback() {
  return (
    <div
      role="alert"
      data-testid="root-error-fallback"
      className="flex min-h-screen flex-col items-center justify-center gap-2 p-6 text-center"
    >
      <h1 className="text-lg font-semibold">Keyloft encountered an unexpected error</h1>
      <p className="text-sm text-muted-foreground">Please restart the application.</p>
    </div>
  );
}

export function RootErrorBoundary({ children }: { children?: ReactNode }) {
  return (
    <ErrorBoundary handled fallback={<RootErrorFallback />}>
      {children}
    </ErrorBoundary>
  );
}
