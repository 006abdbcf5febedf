import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // The program serves the page from its own origin; dev builds load it from here.
  server: { host: '127.0.0.1', port: 1430, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The content-security policy refuses inline scripts, and WebKit preloads modules itself.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    testTimeout: 60_000,
  },
});
