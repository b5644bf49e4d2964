import { defineConfig } from '@playwright/test';

// Debian's Chromium, never a downloaded browser. The flags keep it from reaching
// out to any host and let it run as root without a GPU; the test origin counts as
// secure, as the window's own scheme does (crypto.randomUUID needs it).
const CHROMIUM_ARGS = [
  '--unsafely-treat-insecure-origin-as-secure=http://torvane.test',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export default defineConfig({
  testDir: 'tests/browser',
  // The build passes its own folder so that parallel runs never share one.
  outputDir: process.env.TORVANE_UI_TEST_OUTPUT ?? 'test-results',
  globalSetup: './tests/browser/global-setup.js',
  fullyParallel: true,
  forbidOnly: true,
  // Runs beside the C++ suites under ctest -j: few workers, generous time.
  workers: 2,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: { executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS },
    trace: 'off',
    screenshot: 'off',
    video: 'off',
  },
});
