import { build, type Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page's first script, assets/boot.js: src/boot.ts and the little it
// imports, built on its own and loaded before the workbench's module, so
// that the session load starts while the workbench is still compiling.
function bootScript(): Plugin {
  let code = "";
  return {
    name: "quellmark-boot-script",
    apply: "build",
    async buildStart() {
      const built = await build({
        configFile: false,
        logLevel: "warn",
        build: {
          write: false,
          minify: true,
          modulePreload: false,
          lib: { entry: decodeURIComponent(new URL("src/boot.ts", import.meta.url).pathname), formats: ["es"], fileName: "boot" },
        },
      });
      const output = (Array.isArray(built) ? built[0] : built) as { output: { type: string; code?: string }[] };
      code = output.output.find((item) => item.type === "chunk")?.code ?? "";
      if (!code) throw new Error("the boot script built to nothing");
    },
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "assets/boot.js", source: code });
    },
    transformIndexHtml: {
      order: "post",
      // Asynchronous, so that it runs as soon as it has arrived rather than
      // once the document is parsed (the favicon's SVG alone holds the parser
      // about 30 ms); placed first, so that it is asked for first.
      handler(html) {
        const main = html.indexOf("<script type=\"module\"");
        if (main < 0) throw new Error("index.html has no module script to put the boot script before");
        return `${html.slice(0, main)}<script type="module" async crossorigin src="./assets/boot.js"></script>\n    ${html.slice(main)}`;
      },
    },
  };
}

// The program embeds every built file and serves it byte for byte, so the
// names are fixed: the page's one self-contained module, the small first
// script that starts the session load (below), and beside them the
// AudioWorklet and the page worker, each a module of its own (a worklet and
// a worker must be real same-origin files, never blob: or data: URLs). No
// CSS file, no preload helper and no shared chunks.
export default defineConfig({
  base: "./",
  plugins: [react(), bootScript()],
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
    // A few tests work through minutes of audio; on a shared, busy machine
    // the default of 5 s cuts them off while they are still right.
    testTimeout: 60_000,
  },
});
