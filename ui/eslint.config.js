// Lint rules of the interface: ESLint's and TypeScript's recommended sets,
// with type information, and React's rules of hooks. `npm run lint`.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      // The rules of hooks themselves. The plugin's other rules check code
      // for the React Compiler, which this interface is not built with.
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // No code here uses `this`: the state's operations, though declared as
      // methods, are closures, and are handed to the screens as they are.
      "@typescript-eslint/unbound-method": "off",
      // The shell's bridge rejects a call with the core's error text, a
      // string, which is what the interface reads and shows; the test bridges
      // stand in for it.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // An async function without an await is how a stand-in for a call that
      // answers a promise is written; a promise that is dropped or passed where
      // none is expected is caught by no-floating-promises and
      // no-misused-promises.
      "@typescript-eslint/require-await": "off",
    },
  },
);
