// The page's crash reporting through the real client, with a transport that
// keeps the events instead of sending them.
import * as Sentry from "@sentry/react";
import { render, screen } from "@testing-library/react";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { RootErrorBoundary } from "../app/RootErrorBoundary";
import { captureFailure, crashReportOptions } from "./crashReporting";
import { reportError, setErrorSink } from "./reporting";

type SentEvent = Sentry.ErrorEvent & { breadcrumbs?: Sentry.Breadcrumb[] };

const sent: SentEvent[] = [];

beforeAll(() => {
  Sentry.init({
    ...crashReportOptions("https://0123456789abcdef0123456789abcdef@crash.example.invalid/7"),
    transport: () => ({
      send: async (envelope) => {
        for (const [header, payload] of envelope[1]) {
          if ((header as { type?: string }).type === "event") sent.push(payload as SentEvent);
        }
        return {};
      },
      flush: async () => true,
    }),
  });
  setErrorSink(captureFailure);
});

beforeEach(() => {
  sent.length = 0;
  Sentry.getIsolationScope().clearBreadcrumbs();
  Sentry.getCurrentScope().clearBreadcrumbs();
});

async function delivered(): Promise<SentEvent[]> {
  await Sentry.flush(2_000);
  return sent;
}

describe("crash reports of the page", () => {
  it("carry the built-in settings, the operation tag and redacted texts", async () => {
    reportError(new Error("cannot read /home/ana/app/.env: STRIPE_API_KEY=sk_live_1"), "shell.list_projects");
    const [event] = await delivered();
    expect(event.exception?.values?.[0].value).toBe("cannot read [REDACTED_PATH] STRIPE_API_KEY=[REDACTED]");
    expect(event.tags).toMatchObject({ operation: "shell.list_projects", platform: "frontend" });
    expect(event.release).toBe("keyloft-app@v2.0.1");
    expect(event.environment).toBe("production");
  });

  it("keep redacted click breadcrumbs and drop console and network ones", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    Sentry.addBreadcrumb({ category: "ui.click", message: "button[title=C:\\work\\app\\.env]" });
    Sentry.addBreadcrumb({ category: "console", message: "DB_PASSWORD=hunter2" });
    Sentry.addBreadcrumb({ category: "fetch", data: { url: "https://u:p@host/x" } });
    Sentry.addBreadcrumb({ category: "xhr", data: { url: "/a/b" } });
    console.warn("GH_TOKEN=abc");
    reportError("database is locked", "shell.workspace_status");
    const [event] = await delivered();
    expect(event.breadcrumbs?.map((b) => [b.category, b.message])).toEqual([["ui.click", "button[title=[REDACTED_PATH]"]]);
  });

  it.each([
    ["invalid passphrase", 0],
    ["Workspace Is Locked", 0],
    ["invalid passphrase.", 1],
    ["workspace is locked!", 1],
  ])("%s gives %i reports", async (text, count) => {
    reportError(text, "shell.unlock_workspace");
    expect(await delivered()).toHaveLength(count);
  });

  it("a render failure is reported as handled and the fallback replaces the interface", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken(): never {
      throw new Error("render failed at /home/ana/app");
    }
    render(
      <RootErrorBoundary>
        <p>interface</p>
        <Broken />
      </RootErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Keyloft encountered an unexpected error");
    expect(screen.getByText("Please restart the application.")).toBeTruthy();
    expect(screen.queryByText("interface")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
    const events = await delivered();
    const event = events.find((e) => e.exception?.values?.some((v) => v.value === "render failed at [REDACTED_PATH]"));
    expect(event?.exception?.values?.at(-1)?.mechanism?.handled).toBe(true);
  });
});

it("a blank endpoint leaves the client without one", () => {
  expect(crashReportOptions("").dsn).toBeUndefined();
  expect(crashReportOptions("  ").dsn).toBeUndefined();
});
