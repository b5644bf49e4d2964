// What the steps stand on: the display with its tray host, the program and its
// page through WebKitWebDriver (attach mode), xdotool for the tray and the
// global shortcuts, the network of the lab, and the list of steps that
// steps.mjs fills and driver.mjs runs.
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const BIN = process.env.TORVANE_E2E_BIN;
const TMP = process.env.TORVANE_E2E_TMP;
const ARTIFACTS = process.env.TORVANE_E2E_ARTIFACTS;
const IFACE = 'lan0';
const children = new Set();

// --- small tools -------------------------------------------------------------

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, check, timeout = 15000, every = 100) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(every);
  }
  throw new Error(
    `timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`,
  );
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

function sh(cmd, args, options = {}) {
  return execFileSync(cmd, args, {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
    ...options,
  });
}

function start(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout?.on('data', (d) => (child.output += d));
  child.stderr?.on('data', (d) => (child.output += d));
  child.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal })),
  );
  children.add(child);
  child.on('exit', () => children.delete(child));
  return child;
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// --- the display, the tray host ----------------------------------------------

// The server never resets (a reset, which follows whenever its last client
// leaves, drops every connection still being set up, and xdotool comes and goes
// while the program starts) and listens only on its abstract socket, which stays
// in the lab's namespace: the shared /tmp/.X11-unix keeps the files of servers
// outside with the same number.
async function startDisplay() {
  const xvfb = spawn(
    'Xvfb',
    [
      '-displayfd',
      '3',
      '-noreset',
      '-nolisten',
      'tcp',
      '-nolisten',
      'unix',
      '-screen',
      '0',
      '1280x900x24',
    ],
    {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    },
  );
  children.add(xvfb);
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb ended')));
  });
  process.env.DISPLAY = `:${number}`;
  start('trayer', [
    '--edge',
    'top',
    '--align',
    'left',
    '--widthtype',
    'request',
    '--height',
    '32',
    '--SetDockType',
    'false',
  ]);
  await waitFor('the tray host', () => windowsNamed('panel').length > 0);
}

// [{ id, name, x, y, width, height }] of every window in the tree, mapped or not.
function windowTree() {
  const out = sh('xwininfo', ['-root', '-tree']);
  const windows = [];
  for (const line of out.split('\n')) {
    const m = line.match(
      /^\s*(0x[0-9a-f]+) (\(has no name\)|"([^"]*)"):? .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/,
    );
    if (m)
      windows.push({ id: m[1], name: m[3] ?? '', width: +m[4], height: +m[5], x: +m[8], y: +m[9] });
  }
  return windows;
}
const windowsNamed = (name) => windowTree().filter((w) => w.name === name);

function isViewable(id) {
  return sh('xwininfo', ['-id', id]).includes('Map State: IsViewable');
}

// The main window: the top-level window titled "Torvane" that GTK maps.
function mainWindowMapped() {
  return windowsNamed('Torvane').some((w) => w.width > 200 && isViewable(w.id));
}

// The tray icon: the small window that trayer embeds near the top-left corner.
function trayIconCentre() {
  const icons = windowTree().filter(
    (w) =>
      w.width >= 16 && w.width <= 64 && w.height >= 16 && w.height <= 64 && w.y < 40 && w.x < 200,
  );
  const icon = icons.find((w) => isViewable(w.id));
  if (!icon) return null;
  return { x: icon.x + Math.floor(icon.width / 2), y: icon.y + Math.floor(icon.height / 2) };
}

const xdotool = (...args) => sh('xdotool', args);

// --- the program -------------------------------------------------------------

class Program {
  constructor(args = [], env = {}) {
    this.inspector = null;
    this.args = args;
    this.env = env;
  }
  async start() {
    this.inspector = await freePort();
    this.child = start(path.join(BIN, 'torvane'), this.args, {
      env: {
        ...process.env,
        TORVANE_WEBDRIVER: '1',
        TORVANE_LOG: 'info,torvane_lib::tray=debug',
        WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${this.inspector}`,
        TORVANE_LOG_STYLE: 'never',
        ...this.env,
      },
    });
    await waitFor('the tray icon of the program', trayIconCentre, 20000);
    return this;
  }
  get log() {
    return this.child.output;
  }
  async stop() {
    if (this.session) await this.session.close().catch(() => {});
    this.driver?.kill('SIGKILL');
    if (this.child.exitCode === null) this.child.kill('SIGTERM');
    await this.child.exited;
  }
  // A page session: the web driver attached to this program's web view.
  async page() {
    if (this.session) return this.session;
    const port = await freePort();
    this.driver = start('WebKitWebDriver', [
      `--target=127.0.0.1:${this.inspector}`,
      `--port=${port}`,
    ]);
    this.session = await waitFor('a web driver session', () => Session.open(port), 20000, 250);
    await this.session.waitScript('the page', 'return !!document.querySelector("#root > *")');
    return this.session;
  }
}

// --- the web driver ----------------------------------------------------------

class Session {
  static async open(port) {
    const base = `http://127.0.0.1:${port}`;
    const reply = await fetch(`${base}/session`, {
      method: 'POST',
      body: JSON.stringify({ capabilities: { alwaysMatch: {} } }),
    }).then((r) => r.json());
    if (!reply.value?.sessionId) return null;
    return new Session(`${base}/session/${reply.value.sessionId}`);
  }
  constructor(base) {
    this.base = base;
  }
  async call(method, route, body) {
    const r = await fetch(this.base + route, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await r.json();
    if (reply.value?.error)
      throw new Error(`${route}: ${reply.value.error}: ${reply.value.message}`);
    return reply.value;
  }
  close() {
    return fetch(this.base, { method: 'DELETE' });
  }
  run(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }
  waitScript(what, script, timeout) {
    return waitFor(what, () => this.run(script), timeout);
  }
  async find(css) {
    const found = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return found.map((e) => Object.values(e)[0]);
  }
  // The elements that match `css` and whose text, blanks folded, is `text`.
  async findText(css, text) {
    const found = await this.run(
      `return [...document.querySelectorAll(arguments[0])]
         .filter((e) => e.textContent.replace(/\\s+/g, ' ').trim() === arguments[1])`,
      css,
      text,
    );
    return found.map((e) => Object.values(e)[0]);
  }
  async one(css, text) {
    const found = await waitFor(`${css}${text ? ` «${text}»` : ''}`, async () => {
      const all = text === undefined ? await this.find(css) : await this.findText(css, text);
      return all.length ? all : null;
    });
    return found[0];
  }
  async click(css, text) {
    await this.clickElement(await this.one(css, text));
  }
  // As a user does: scroll the element into sight (the driver does not scroll
  // nested scroll areas), then click it.
  async clickElement(element) {
    await this.run('arguments[0].scrollIntoView({ block: "center" })', {
      'element-6066-11e4-a52e-4f735466cecf': element,
    });
    await this.call('POST', `/element/${element}/click`, {});
  }
  async type(css, text, { clear = true } = {}) {
    const element = await this.one(css);
    if (clear) await this.call('POST', `/element/${element}/clear`, {});
    await this.call('POST', `/element/${element}/value`, { text });
  }
  texts(css) {
    return this.run(
      `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`,
      css,
    );
  }
}

// --- the network -------------------------------------------------------------

function ipv4Of(iface) {
  return [...sh('ip', ['-4', '-o', 'addr', 'show', 'dev', iface]).matchAll(/inet (\S+)/g)].map(
    (m) => m[1],
  );
}
function defaultGateway() {
  const m = sh('ip', ['-4', 'route', 'show', 'default']).match(/default via (\S+)/);
  return m ? m[1] : null;
}

// --- the steps ---------------------------------------------------------------

const steps = [];
const step = (name, fn) => steps.push({ name, fn });
const config = () => path.join(process.env.XDG_CONFIG_HOME, 'Dravelion/Torvane/config');
const readJson = (file) => JSON.parse(readFileSync(path.join(config(), file), 'utf8'));
const ctx = {};

export {
  steps,
  children,
  startDisplay,
  windowTree,
  step,
  ctx,
  waitFor,
  expectEqual,
  sh,
  sleep,
  ipv4Of,
  defaultGateway,
  mainWindowMapped,
  trayIconCentre,
  Program,
  IFACE,
  readJson,
  xdotool,
  ARTIFACTS,
  TMP,
  start,
};
