// Build of the web interface into ui/dist, which the native shell embeds as its asset table.
// Chunks follow the embedded layout: the libraries in three vendor chunks, every tool workspace and
// every translation dictionary in a lazy chunk of its own, fonts and images as hashed files.
/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const src = fileURLToPath(new URL("./src", import.meta.url));
const fontFiles = (family: string) =>
  fileURLToPath(new URL(`./node_modules/@fontsource/${family}/files`, import.meta.url));

// Which vendor chunk a dependency belongs to; everything else in node_modules is interface kit.
function vendorChunk(id: string): string | null {
  if (!id.includes("/node_modules/")) return null;
  if (/\/node_modules\/(react|react-dom|scheduler)\//.test(id)) return "vendor-react";
  if (/\/node_modules\/(motion|framer-motion|motion-dom|motion-utils)\//.test(id)) return "vendor-motion";
  return "vendor-ui";
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: {
      "@": src,
      "@plex-sans": fontFiles("ibm-plex-sans"),
      "@plex-mono": fontFiles("ibm-plex-mono"),
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every file stays a file of its own: the shell compresses and serves each by its path.
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: { groups: [{ name: vendorChunk, debugName: "vendor" }] },
      },
    },
  },
  server: { host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    restoreMocks: true,
    testTimeout: 20_000,
  },
});
