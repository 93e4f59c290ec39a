// Builds the interface into dist/ (embedded into the program) and runs its tests.
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The desktop shell's development mode loads the page from this address.
  server: { port: 1420, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Component tests import the style sheet through the screens; its rules
    // are not needed to check behaviour.
    css: false,
  },
});
