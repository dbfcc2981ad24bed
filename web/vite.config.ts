import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The program embeds every built file and serves it byte for byte, so the
// names are fixed: the page's one self-contained module, and beside it the
// AudioWorklet and the page worker, each a module of its own (a worklet and
// a worker must be real same-origin files, never blob: or data: URLs). No
// CSS file, no preload helper and no shared chunks.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-DuiCQNan.js",
        codeSplitting: false,
      },
    },
  },
  worker: {
    format: "es",
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name].js",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "test/**/*.test.ts"],
    environment: "node",
  },
});
