// The page in a real headless Chromium, for the browser tests and benchmarks: a static server
// of the page's files on 127.0.0.1, and the DevTools protocol over Chromium's debugging pipe.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png', '.ico': 'image/x-icon',
  '.webmanifest': 'application/manifest+json',
};

// Serves `dir` on an ephemeral port of 127.0.0.1 (or on `port`).
function serve(dir, port = 0) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// The first of the programs `names` found on PATH, or null.
function findOnPath(names) {
  for (const name of names) {
    for (const dir of (process.env.PATH || '').split(':')) {
      const file = path.join(dir, name);
      if (dir && fs.existsSync(file)) return file;
    }
  }
  return null;
}

function findChromium() { return findOnPath(['chromium', 'chromium-browser']); }

// Resolves when one of `listeners` next gets a protocol message that `matches`.
function nextMessage(listeners, matches) {
  return new Promise((resolve) => {
    const l = (m) => {
      if (matches(m)) {
        listeners.splice(listeners.indexOf(l), 1);
        resolve();
      }
    };
    listeners.push(l);
  });
}

// Waits until the page's expression is true for the client; fails after `ms`.
async function waitFor(client, expression, ms = 10000, what = expression) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await client.eval(expression)) return;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The page's frame as the program drew it, its open field only (rows 31 to 169, columns 31 to
// 289; the rest left 0), sent as the pixels that are not black: a whole frame is 85 kB of text,
// slow through Firefox's protocol and a load on the page in any browser.
async function fieldFrame(client) {
  const cells = await client.eval(`(() => {
    const p = Module._vaskaro_web_frame();
    const f = Module.HEAPU8;
    const out = [];
    for (let i = p + 31 * 320; i < p + 170 * 320; i += 320) {
      for (let j = i + 31; j <= i + 289; ++j) if (f[j] !== 0) out.push(j - p, f[j]);
    }
    return out.join(',');
  })()`);
  const f = Buffer.alloc(64000);
  const a = cells ? cells.split(',') : [];
  for (let i = 0; i < a.length; i += 2) f[Number(a[i])] = Number(a[i + 1]);
  return f;
}

const dac6to8 = (v) => (v << 2) | (v >> 4);

// The canvas's 320 x 200 pixels against a frame and DAC (a dump of the headless host): the
// number of pixels that differ.
async function canvasMismatches(c, dump) {
  const rgb = Buffer.from(await c.eval(`(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    let s = '';
    for (let i = 0; i < data.length; i += 4) s += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    return btoa(s);
  })()`), 'base64');
  let bad = 0;
  for (let i = 0; i < 64000; ++i) {
    const k = dump.frame[i] * 3;
    for (let j = 0; j < 3; ++j) if (rgb[i * 3 + j] !== dac6to8(dump.dac[k + j])) { bad++; break; }
  }
  return bad;
}

// Starts Chromium with a fresh profile; resolves to a client of its one page.
async function launch({ width = 1280, height = 900 } = {}) {
  const binary = findChromium();
  if (!binary) throw new Error('no chromium on PATH');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vaskaro-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--mute-audio', `--user-data-dir=${profile}`, `--window-size=${width},${height}`,
    '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const proc = spawn(binary, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stdio[2].on('data', (d) => { stderr += d; });
  const toBrowser = proc.stdio[3];
  const fromBrowser = proc.stdio[4];
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  let buffer = '';
  fromBrowser.on('data', (chunk) => {
    buffer += chunk.toString('utf8');
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error)));
        else resolve(message.result);
      } else if (message.method) {
        listeners.forEach((l) => l(message));
      }
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  function send(method, params = {}, sessionId) {
    const id = nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    toBrowser.write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  }
  // The first page may take a moment to appear.
  let page = null;
  for (let tries = 0; !page && tries < 100; ++tries) {
    const { targetInfos } = await send('Target.getTargets');
    page = targetInfos.find((t) => t.type === 'page');
    if (!page) await sleep(50);
  }
  if (!page) throw new Error(`Chromium shows no page: ${stderr.slice(-2000)}`);
  let closed = false;
  // A client of one page: its own session of the protocol, its own events and errors.
  async function attach(targetId) {
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    const mine = [];
    listeners.push((m) => { if (m.sessionId === sessionId) mine.forEach((l) => l(m)); });
    await call('Page.enable');
    await call('Runtime.enable');
    // The page keeps the focus when another page or window is in front.
    await call('Emulation.setFocusEmulationEnabled', { enabled: true });
    const errors = [];
    mine.push((m) => {
      if (m.method === 'Runtime.exceptionThrown') {
        const d = m.params.exceptionDetails;
        errors.push(d.exception && d.exception.description ? d.exception.description : d.text);
      }
    });
    const client = {
      pid: proc.pid,
      targetId,
      errors,
      call,
      on(listener) { mine.push(listener); },
      async viewport(width, height) {
        await call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
      },
      // Evaluates an expression in the page (awaiting a promise) and gives its value.
      async eval(expression) {
        const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
        if (r.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(r.exceptionDetails)}`);
        return r.result.value;
      },
      async open(url) {
        const loaded = client.nextLoad();
        await call('Page.navigate', { url });
        await loaded;
      },
      // Resolves when the page has next finished loading.
      nextLoad() { return nextMessage(mine, (m) => m.method === 'Page.loadEventFired'); },
      waitFor(expression, ms, what) { return waitFor(client, expression, ms, what); },
      // A key press and release as a keyboard sends them.
      async press(key) {
        const k = keyOf(key);
        await call('Input.dispatchKeyEvent', { type: k.text ? 'keyDown' : 'rawKeyDown', ...k });
        await call('Input.dispatchKeyEvent', { type: 'keyUp', ...k, text: undefined });
      },
      // Gives the file input of the page (a CSS selector) the files at `paths`.
      async setFiles(selector, paths) {
        const { result } = await call('Runtime.evaluate', { expression: `document.querySelector(${JSON.stringify(selector)})` });
        await call('DOM.setFileInputFiles', { files: paths, objectId: result.objectId });
      },
      // Runs `source` in every document the page loads from now on, before its own scripts.
      async beforeScripts(source) {
        await call('Page.addScriptToEvaluateOnNewDocument', { source });
      },
      // Another page of the same browser.
      async newPage() {
        const { targetId: other } = await send('Target.createTarget', { url: 'about:blank', newWindow: true });
        return attach(other);
      },
      // Closes this page as the user closes a tab.
      async closePage() {
        const gone = new Promise((resolve) => listeners.push((m) => {
          if (m.method === 'Target.detachedFromTarget' && m.params.sessionId === sessionId) resolve();
        }));
        await send('Target.closeTarget', { targetId });
        await Promise.race([gone, sleep(3000)]);
      },
      async close() {
        if (closed) return;
        closed = true;
        try { await send('Browser.close'); } catch (e) { proc.kill(); }
        await Promise.race([exited, sleep(3000)]);
        if (proc.exitCode === null) proc.kill('SIGKILL');
        fs.rmSync(profile, { recursive: true, force: true });
      },
      stderr: () => stderr,
    };
    return client;
  }
  return attach(page.targetId);
}

const kKeys = {
  Enter: { code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' },
  Escape: { code: 'Escape', windowsVirtualKeyCode: 27 },
  Backspace: { code: 'Backspace', windowsVirtualKeyCode: 8 },
  ArrowUp: { code: 'ArrowUp', windowsVirtualKeyCode: 38 },
  ArrowDown: { code: 'ArrowDown', windowsVirtualKeyCode: 40 },
  ArrowLeft: { code: 'ArrowLeft', windowsVirtualKeyCode: 37 },
  ArrowRight: { code: 'ArrowRight', windowsVirtualKeyCode: 39 },
};

function keyOf(key) {
  if (kKeys[key]) return { key, ...kKeys[key] };
  const upper = key.toUpperCase();
  const vk = /^[A-Z]$/.test(upper) ? upper.charCodeAt(0) : 0;
  return { key, text: key, unmodifiedText: key, windowsVirtualKeyCode: vk };
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

module.exports = { serve, launch, findChromium, findOnPath, nextMessage, waitFor, fieldFrame, canvasMismatches, sleep };
