import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The window serves the page under a strict content security policy and embeds
// exactly one module script and one style sheet, nothing inline: hence no code
// splitting, and no module-preload polyfill (there is nothing to preload).
export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    modulePreload: { polyfill: false },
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
