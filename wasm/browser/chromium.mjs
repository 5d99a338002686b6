// Drives headless Chromium over the DevTools protocol on a pipe (no socket, no downloads):
// open a page, evaluate expressions in it, take a screenshot. Every wait has a deadline.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** The browser to run: $CHROMIUM, or the first of the usual names found on PATH. */
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error('no chromium on PATH (set CHROMIUM to its path)');
}

function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

export class Browser {
  #child;
  #profile;
  #pending = new Map();
  #nextId = 1;
  #buffer = '';
  #session = null;
  logs = [];

  /** Starts Chromium headless with a fresh profile; width and height set the page's size. */
  static async launch({ width = 800, height = 600 } = {}) {
    const browser = new Browser();
    browser.#profile = mkdtempSync(join(tmpdir(), 'orvz-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', '--mute-audio', '--hide-scrollbars', `--window-size=${width},${height}`,
      `--user-data-dir=${browser.#profile}`, '--remote-debugging-pipe', 'about:blank'];
    // The sandbox cannot start as root; ordinary users keep it.
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    // Its own process group, so that what is left of it can be ended together at close().
    const child = spawn(findChromium(), args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
    browser.#child = child;
    child.stderr.on('data', (d) => browser.logs.push(String(d)));
    child.stdio[4].on('data', (d) => browser.#receive(d));
    browser.gone = new Promise((resolve) => child.once('exit', resolve));
    const exited = new Promise((_, reject) => child.once('exit', (code) => {
      reject(new Error(`chromium exited (${code}): ${browser.logs.join('').slice(-2000)}`));
    }));
    exited.catch(() => {});
    browser.exited = exited;
    const { targetInfos } = await browser.send('Target.getTargets', {}, 20000);
    const page = targetInfos.find((t) => t.type === 'page');
    const targetId = page ? page.targetId : (await browser.send('Target.createTarget', { url: 'about:blank' })).targetId;
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    browser.#session = sessionId;
    await browser.send('Runtime.enable');
    await browser.send('Page.enable');
    // The window's size includes browser chrome in some versions; the page gets exactly this.
    await browser.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    return browser;
  }

  #receive(data) {
    this.#buffer += data;
    let end;
    while ((end = this.#buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(this.#buffer.slice(0, end));
      this.#buffer = this.#buffer.slice(end + 1);
      if (message.id !== undefined && this.#pending.has(message.id)) {
        const { resolve, reject } = this.#pending.get(message.id);
        this.#pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
        else resolve(message.result);
      } else if (message.method === 'Runtime.consoleAPICalled') {
        this.logs.push(`console.${message.params.type}: ${message.params.args.map((a) => a.value ?? a.description).join(' ')}\n`);
      } else if (message.method === 'Runtime.exceptionThrown') {
        this.logs.push(`exception: ${message.params.exceptionDetails.exception?.description ?? message.params.exceptionDetails.text}\n`);
      }
    }
  }

  /** One protocol command (on the page once attached). */
  send(method, params = {}, ms = 10000) {
    const id = this.#nextId++;
    const message = { id, method, params };
    if (this.#session && !method.startsWith('Target.') && !method.startsWith('Browser.')) message.sessionId = this.#session;
    const reply = new Promise((resolve, reject) => this.#pending.set(id, { resolve, reject }));
    this.#child.stdio[3].write(JSON.stringify(message) + '\0');
    return withDeadline(Promise.race([reply, this.exited]), ms, method);
  }

  async goto(url) {
    await this.send('Page.navigate', { url });
  }

  /** Evaluates expression in the page; its value, awaited if it is a promise. */
  async evaluate(expression, ms = 10000) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true }, ms);
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  }

  /** Polls expression until it gives something other than undefined or null. */
  async waitFor(expression, ms) {
    const until = Date.now() + ms;
    for (;;) {
      const value = await this.evaluate(expression, Math.max(1000, until - Date.now()));
      if (value !== undefined && value !== null) return value;
      if (Date.now() > until) throw new Error(`timed out after ${ms} ms waiting for ${expression}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  /** A PNG of the page as it is shown. */
  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' }, 20000);
    return Buffer.from(data, 'base64');
  }

  async close() {
    try {
      await withDeadline(this.send('Browser.close', {}, 5000), 5000, 'Browser.close');
    } catch {
      // Ended below either way.
    }
    try {
      process.kill(-this.#child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
    await withDeadline(this.gone, 5000, 'chromium to exit').catch(() => {});
    rmSync(this.#profile, { recursive: true, force: true });
  }
}
