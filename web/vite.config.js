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
    // `npm run dev` forwards command paths (letters only, e.g. /version?x=1)
    // to the program or the dev mock, so the HTTP fallback works too; the
    // WebSocket goes straight to the port given with ?ws=.
    proxy: {
      '^/[A-Za-z]+(\\?.*)?$': { target: process.env.KV_DEV_API || 'http://127.0.0.1:6336', changeOrigin: false },
    },
  },
});
