import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The program embeds exactly two built files and serves them byte for byte,
// so the output is one self-contained module under a fixed name, loaded
// relative to the page, with no CSS file, no preload helper and no chunks.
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
  test: {
    include: ["src/**/*.test.ts", "test/**/*.test.ts"],
    environment: "node",
  },
});
