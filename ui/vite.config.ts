// Build of the web interface into ui/dist, which the native shell embeds as its asset table.
// Chunks follow the embedded layout: the libraries in three vendor chunks, every tool workspace and
// every translation dictionary in a lazy chunk of its own, fonts and images as hashed files. Only
// what Home draws is loaded before its first paint: React, the part of the interface kit that the
// frame uses, and the main module; the animation library and the kit's tool-only parts follow.
/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const src = fileURLToPath(new URL("./src", import.meta.url));
const fontFiles = (family: string) =>
  fileURLToPath(new URL(`./node_modules/@fontsource/${family}/files`, import.meta.url));

// The library chunks. React is on every screen. The interface kit's chunk holds only the parts that
// the first screen loads (the `$initial` modules); its other parts (the select, slider and scroll
// parts, the tools' icons, the GIF codec) form one more chunk that comes with the dialogs after the
// first paint, or with the first tool. Dependencies are not pulled into a group after its modules:
// the animation library imports React, which must stay in React's chunk or the first screen would
// need the animation one.
const VENDOR_GROUPS = [
  { name: "vendor-react", test: /\/node_modules\/(react|react-dom|scheduler)\//, priority: 4 },
  { name: "vendor-motion", test: /\/node_modules\/(motion|framer-motion|motion-dom|motion-utils)\//, priority: 3 },
  { name: "vendor-ui", test: /\/node_modules\//, tags: ["$initial" as const], priority: 2 },
  { name: "vendor-kit", test: /\/node_modules\//, priority: 1 },
];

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
        codeSplitting: { includeDependenciesRecursively: false, groups: VENDOR_GROUPS },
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
