// Builds the interface into dist/ (embedded into the program) and runs its tests.
import { randomUUID } from "node:crypto";

import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // Built into the page, which reads no environment variable when it runs:
  // the crash-report endpoint is the core's build setting (blank unless the
  // build is given one), and the debug id ties this build to its source maps.
  define: {
    __KEYLOFT_SENTRY_DSN__: JSON.stringify(process.env.KEYLOFT_SENTRY_DSN ?? ""),
    __KEYLOFT_DEBUG_ID__: JSON.stringify(randomUUID()),
  },
  // The desktop shell's development mode loads the page from this address.
  server: { port: 1420, strictPort: true },
  // The page comes from the program's own embedded files, not over a network,
  // so one large script costs nothing to fetch: no warning about its size.
  build: { outDir: "dist", emptyOutDir: true, chunkSizeWarningLimit: 4096 },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // The tests take well under a second each on an idle machine, but CI may
    // run them on two cores kept busy by other work, where rendering through
    // jsdom takes many times as long (the slowest took some 3 s there, past
    // half the 5 s default). A hung test still fails, only later.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    // Component tests import the style sheet through the screens; its rules
    // are not needed to check behaviour.
    css: false,
  },
});
