import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import preact from "@preact/preset-vite";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";

const hostDocument = fileURLToPath(new URL("../assets/index.html", import.meta.url));

/**
 * Emits the host document with the stylesheet and one deferred classic script.
 * Pages are served from a custom scheme where module scripts and crossorigin
 * loads fail, so the bundle is a single IIFE referenced relatively.
 */
function hostDocumentPlugin(): Plugin {
  return {
    name: "pictavo-host-document",
    apply: "build",
    buildStart() {
      this.addWatchFile(hostDocument);
    },
    generateBundle() {
      const source = readFileSync(hostDocument, "utf8");
      const head = /^([ \t]*)<\/head>/m.exec(source);
      if (!head) this.error(`${hostDocument} has no </head>`);
      const indent = `${head[1]}  `;
      const tags = `${indent}<link rel="stylesheet" href="./index.css" />\n${indent}<script defer src="./index.js"></script>\n`;
      const html = source.slice(0, head.index) + tags + source.slice(head.index);
      this.emitFile({ type: "asset", fileName: "index.html", source: html });
    },
  };
}

export default defineConfig({
  plugins: [preact({ devToolsEnabled: false, prefreshEnabled: false }), tailwindcss(), hostDocumentPlugin()],
  publicDir: false,
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    minify: true,
    sourcemap: false,
    reportCompressedSize: true,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    lib: {
      entry: "shell/main.tsx",
      formats: ["iife"],
      name: "Pictavo",
      fileName: () => "index.js",
      cssFileName: "index",
    },
  },
});
