import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { setupTexts } from "../../i18n";
import { TooltipProvider } from "../ui/tooltip";
import { THEME_STORAGE_KEY, ThemeProvider, useTheme } from "./ThemeProvider";
import { ThemeSwitch } from "./ThemeSwitch";

// A system dark-mode preference the test can flip while the page runs.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.spyOn(window, "matchMedia").mockImplementation(() => query as unknown as MediaQueryList);
  return {
    listeners,
    set(next: boolean) {
      dark = next;
      act(() => listeners.forEach((listener) => listener()));
    },
  };
}

function Probe() {
  const { theme, resolvedTheme } = useTheme();
  return <output data-testid="probe">{`${theme}/${resolvedTheme}`}</output>;
}

function mount() {
  return render(
    <ThemeProvider>
      <TooltipProvider>
        <Probe />
        <ThemeSwitch />
      </TooltipProvider>
    </ThemeProvider>,
  );
}

const root = document.documentElement;
const look = () => [root.classList.contains("dark") ? "dark" : "light", root.style.colorScheme];

beforeAll(() => {
  setupTexts();
  // jsdom has no media queries of its own.
  if (!window.matchMedia) window.matchMedia = (() => null) as unknown as typeof window.matchMedia;
});
beforeEach(() => {
  localStorage.clear();
  root.className = "";
  root.style.colorScheme = "";
});
afterEach(cleanup);

describe("theme provider", () => {
  it.each([
    [null, true, "system/dark"],
    [null, false, "system/light"],
    ["dark", false, "dark/dark"],
    ["light", true, "light/light"],
    ["Dark", false, "system/light"],
    ["solarized", true, "system/dark"],
  ])("stored %j with a dark system %s gives %s", (stored, systemDark, expected) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    fakeSystem(systemDark);
    mount();
    expect(screen.getByTestId("probe")).toHaveTextContent(expected);
    expect(look()).toEqual([expected.split("/")[1], expected.split("/")[1]]);
    // An unknown value stays stored until the user picks a theme.
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(stored);
  });

  it("follows the system live under system, not under light; and stops listening when gone", async () => {
    const user = userEvent.setup();
    const system = fakeSystem(false);
    const view = mount();
    system.set(true);
    expect(look()).toEqual(["dark", "dark"]);
    // Under system in a dark system the monitor is the raised button, not the moon.
    expect(screen.getByTestId("theme-system")).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByTestId("theme-dark")).toHaveAttribute("aria-pressed", "false");

    await user.click(screen.getByTestId("theme-light"));
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("light");
    expect(look()).toEqual(["light", "light"]);
    system.set(false);
    system.set(true);
    expect(look()).toEqual(["light", "light"]);
    expect(system.listeners.size).toBe(1);
    view.unmount();
    expect(system.listeners.size).toBe(0);
  });

  it("writes the choice before applying it, and a new provider reads it back", async () => {
    const user = userEvent.setup();
    fakeSystem(false);
    const view = mount();
    await user.click(screen.getByTestId("theme-dark"));
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("dark");
    expect(look()).toEqual(["dark", "dark"]);
    view.unmount();
    mount();
    expect(screen.getByTestId("probe")).toHaveTextContent("dark/dark");
  });

  it("refuses to be used outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useTheme must be used within ThemeProvider");
  });
});
