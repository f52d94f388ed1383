// One lint setup for the pages (TypeScript, Preact) and for the Node scripts around them: the
// browser tests here, and the end-to-end tests and benchmarks at the top of the repository.
// It runs from the repository (`npm run lint` does), so the patterns are relative to it.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["pages/dist/", "**/node_modules/", "build*/"] },
  {
    files: ["pages/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    // The rules find hooks by name, and Preact's (from "preact/hooks") carry React's names, so
    // useState's setters and useRef's refs count as stable in dependency lists as they should.
    // The plugin's recommended set also holds the React Compiler's rules (refs, immutability,
    // purity): they assume its memoising, which these pages do not use, and they would flag the
    // ref written during render that useStore and the stage rely on.
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["pages/**/*.{js,mjs}", "tests/e2e/**/*.mjs", "bench/**/*.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
  },
  {
    // Browser tests hand functions to page.evaluate, which run in the page, where the bundle's
    // global is Pictavo.
    files: ["pages/tests/browser/**/*.mjs"],
    languageOptions: { globals: { ...globals.browser, Pictavo: "readonly" } },
  },
);
