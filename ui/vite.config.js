import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The window serves the page under a strict content security policy: one module
// script, one style sheet, nothing inline. Hence no preload polyfill (an inline
// script) and no code splitting (more than one script file).
export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'happy-dom',
    // Without this Vitest also collects the browser suite and fails on it.
    include: ['tests/unit/**/*.test.{js,jsx}'],
    setupFiles: ['tests/unit/setup.js'],
  },
});
