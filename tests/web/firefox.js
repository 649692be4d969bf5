// The page in a real headless Firefox, for the browser tests: the same client as browser.js
// gives for Chromium, over WebDriver BiDi. Needs Node's WebSocket (node --experimental-websocket
// on Node 20).
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { findOnPath, nextMessage, waitFor, sleep } = require('./browser.js');

function findFirefox() { return findOnPath(['firefox-esr', 'firefox']); }

// A BiDi remote value as a plain value.
function plain(v) {
  switch (v.type) {
    case 'undefined': return undefined;
    case 'null': return null;
    case 'string': case 'boolean': return v.value;
    case 'number': return typeof v.value === 'number' ? v.value : Number(v.value);  // NaN, -0, Infinity
    case 'array': return v.value.map(plain);
    case 'object': return Object.fromEntries(v.value.map(([k, x]) => [typeof k === 'string' ? k : plain(k), plain(x)]));
    default: throw new Error(`a value of type ${v.type} cannot be returned`);
  }
}

// WebDriver's key values for the named keys; any other key is its character.
const kKeys = {
  Enter: '\uE007', Escape: '\uE00C', Backspace: '\uE003',
  ArrowUp: '\uE013', ArrowDown: '\uE015', ArrowLeft: '\uE012', ArrowRight: '\uE014',
};

// Starts Firefox with a fresh profile; resolves to a client of its one page.
async function launch({ width = 1280, height = 900 } = {}) {
  const binary = findFirefox();
  if (!binary) throw new Error('no firefox on PATH');
  if (typeof WebSocket === 'undefined') throw new Error('no WebSocket in this Node (use --experimental-websocket)');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vaskaro-firefox-'));
  const proc = spawn(binary, ['--headless', '--no-remote', '--profile', profile, '--remote-debugging-port=0',
    `--window-size=${width},${height}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Firefox gave no debugging port: ${stderr.slice(-2000)}`)), 30000);
    proc.stderr.on('data', (d) => {
      stderr += d;
      const m = /WebDriver BiDi listening on ws:\/\/[^:\s]+:(\d+)/.exec(stderr);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    proc.on('exit', () => reject(new Error(`Firefox ended: ${stderr.slice(-2000)}`)));
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const ws = new WebSocket(`ws://127.0.0.1:${port}/session`);
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = () => reject(new Error('no BiDi connection')); });
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  ws.onmessage = (m) => {
    const message = JSON.parse(m.data);
    if (message.id && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.type === 'error') reject(new Error(`${message.error}: ${message.message}`));
      else resolve(message.result);
    } else if (message.type === 'event') {
      listeners.forEach((l) => l(message));
    }
  };
  function call(method, params = {}) {
    const id = nextId++;
    ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  }
  await call('session.new', { capabilities: {} });
  await call('session.subscribe', { events: ['browsingContext.load', 'log.entryAdded'] });
  const { contexts } = await call('browsingContext.getTree', {});
  const context = contexts[0].context;
  const errors = [];
  listeners.push((m) => {
    if (m.method === 'log.entryAdded' && m.params.type === 'javascript' && m.params.level === 'error') errors.push(m.params.text);
  });

  const client = {
    pid: proc.pid,
    errors,
    async viewport(w, h) {
      await call('browsingContext.setViewport', { context, viewport: { width: w, height: h }, devicePixelRatio: 1 });
    },
    // Evaluates an expression in the page (awaiting a promise) and gives its value.
    async eval(expression) {
      const r = await call('script.evaluate', {
        expression, target: { context }, awaitPromise: true, serializationOptions: { maxObjectDepth: 4 },
      });
      if (r.type === 'exception') throw new Error(`${expression}: ${r.exceptionDetails.text}`);
      return plain(r.result);
    },
    async open(url) {
      await call('browsingContext.navigate', { context, url, wait: 'complete' });
    },
    // Resolves when the page has next finished loading.
    nextLoad() {
      return nextMessage(listeners, (m) => m.method === 'browsingContext.load' && m.params.context === context);
    },
    waitFor(expression, ms, what) { return waitFor(client, expression, ms, what); },
    // A key press and release as a keyboard sends them.
    async press(key) {
      const value = kKeys[key] || key;
      await call('input.performActions', {
        context, actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
      });
    },
    // Gives the file input of the page (a CSS selector) the files at `paths`.
    async setFiles(selector, paths) {
      const r = await call('script.evaluate', {
        expression: `document.querySelector(${JSON.stringify(selector)})`, target: { context }, awaitPromise: false,
      });
      await call('input.setFiles', { context, element: { sharedId: r.result.sharedId }, files: paths });
    },
    async close() {
      try { await Promise.race([call('browser.close'), sleep(3000)]); } catch (e) { /* already going */ }
      await Promise.race([exited, sleep(3000)]);
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      ws.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
  return client;
}

module.exports = { launch, findFirefox };
