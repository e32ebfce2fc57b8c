import { defineConfig } from 'vite';

// The window is QtWebEngine 6.4 (Chromium 102): build for it, not for Vite's
// default target. Relative asset paths let the program serve the files from
// any folder.
export default defineConfig({
  base: './',
  build: {
    target: ['chrome102'],
    cssTarget: ['chrome102'],
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    reportCompressedSize: false,
  },
  server: {
    host: '127.0.0.1',
    // The dev mock serves the command API; `npm run dev` forwards HTTP
    // commands to it so the fallback path works too.
    proxy: {},
  },
});
