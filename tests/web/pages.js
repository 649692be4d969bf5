// What the page tests share: how a test starts (its arguments, its browser, skipping when the
// browser is missing), its checks, the score tables it uses, the table kept in IndexedDB, the
// canvas against the desktop build's dumps, the desktop build's playback of a recording, and
// steering the worm by what the field shows.
// Each test is run as: node TEST.js WEB_DIR NATIVE_GAME_DIR SCRATCH [chromium|firefox]
'use strict';
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const chromium = require('./browser.js');
const firefox = require('./firefox.js');
const { fieldFrame: frame, canvasMismatches, sleep } = chromium;

const kBrowsers = {
  chromium: { launch: chromium.launch, find: chromium.findChromium },
  firefox: { launch: firefox.launch, find: firefox.findFirefox },
};
const kTime = '13:14:15.16';

// ---- A test's start and its checks ---------------------------------------------------------
let failures = 0;
function check(what, ok, detail = '') {
  if (!ok) {
    console.log(`FAIL: ${what} ${detail}`);
    failures++;
  } else {
    console.log(`ok: ${what}`);
  }
}

// Runs `body({ webDir, nativeGame, scratch, browserName, browser })`, prints the outcome and
// exits: 0 when every check passed, 77 (skipped) without the browser.
function run(name, body) {
  const [webDir, nativeGame, scratch, browserName = 'chromium'] = process.argv.slice(2);
  (async () => {
    if (!fs.existsSync(path.join(webDir, 'vaskaro.js'))) throw new Error(`no page in ${webDir}`);
    if (!kBrowsers[browserName]) throw new Error(`no browser named ${browserName}`);
    if (browserName === 'firefox' && typeof WebSocket === 'undefined' && !process.execArgv.includes('--experimental-websocket')) {
      // Firefox is driven over a WebSocket: Node 20 has one behind a flag, Node 22 by default.
      const again = spawnSync(process.execPath, ['--experimental-websocket', ...process.argv.slice(1)], { stdio: 'inherit' });
      if (again.status === 9) {  // the flag is unknown: a Node without WebSocket
        console.log('SKIP: this Node.js has no WebSocket for WebDriver BiDi');
        process.exit(77);
      }
      process.exit(again.status === null ? 1 : again.status);
    }
    const browser = kBrowsers[browserName];
    if (!browser.find()) {
      console.log(`SKIP: ${browserName} is not installed (scripts/install-deps installs it)`);
      process.exit(77);
    }
    fs.rmSync(scratch, { recursive: true, force: true });
    fs.mkdirSync(scratch, { recursive: true });
    await body({ webDir: path.resolve(webDir), nativeGame: path.resolve(nativeGame), scratch: path.resolve(scratch), browserName, browser });
    console.log(failures === 0 ? `${name} in ${browserName}: all checks passed` : `${name} in ${browserName}: ${failures} failed`);
    process.exit(failures === 0 ? 0 : 1);
  })().catch((e) => {
    console.log(`FAIL: ${e.stack}`);
    process.exit(1);
  });
}

// Runs `steps(client)` in a fresh browser; a step that throws is a failed check, with the text
// screen shown.
async function inBrowser(t, options, steps) {
  const c = await t.browser.launch(options);
  try {
    await steps(c);
    check(`${options.what || 'the steps'} ran through`, true);
  } catch (e) {
    check(`${options.what || 'the steps'} ran through`, false, e.stack);
    console.log(await c.eval("document.getElementById('lines').textContent + '\\n' + document.getElementById('notices').textContent").catch(() => ''));
  } finally {
    await c.close();
  }
}

// ---- Score tables --------------------------------------------------------------------------
const crlf = (lines) => Buffer.from(lines.map((l) => l + '\r\n').join(''), 'latin1');
// The checksum line: the sum of the first character of every score and name line.
function table(scores, names) {
  const sum = [...scores.map(String), ...names].reduce((a, t) => a + t.charCodeAt(0), 0);
  return crlf([...scores.map(String), ...names, String(sum)]);
}
const kFreshTable = table(Array(10).fill(0), Array(10).fill('Nivalux'));
// Entry 10 below zero: any game, even one ended with Esc at once, takes a place.
const kOpenTable = table([9, 8, 7, 6, 5, 4, 3, 2, 1, -1], ['Aa', 'Bb', 'Cc', 'Dd', 'Ee', 'Ff', 'Gg', 'Hh', 'Ii', 'Jj']);
// Every entry below zero: each game ended with Esc at once takes the place below the others.
const kEmptyTable = table(Array(10).fill(-1), Array(10).fill('-'));
// A table's names (in code page 437, as bytes) and scores.
function entries(bytes) {
  const lines = bytes.toString('latin1').split('\r\n');
  return lines.slice(0, 10).map((s, i) => ({ score: Number(s), name: lines[10 + i] }));
}
// A table's bytes as one readable line: its lines between bars, other bytes past ASCII escaped.
const shown = (b) => (b ? b.toString('latin1').replace(/\r\n/g, ' | ')
  .replace(/[^\x20-\x7e]/g, (ch) => `\\x${ch.charCodeAt(0).toString(16).padStart(2, '0')}`) : String(b));

// ---- The table the page keeps in IndexedDB -------------------------------------------------
// The record as IDBFS made it: database "/game", store FILE_DATA, key "/game/vaskaro.dat".
const kOpenDb = `(() => new Promise((resolve, reject) => {
  const open = indexedDB.open('/game');
  open.onupgradeneeded = () => open.transaction.abort();  // not made yet: left so
  open.onerror = (e) => { e.preventDefault(); resolve(null); };
  open.onsuccess = () => resolve(open.result);
}))()`;
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
// The stored table's bytes, or null when none is stored.
async function storedTable(c) {
  const text = await c.eval(`${kOpenDb}.then((db) => db && new Promise((resolve) => {
    const get = db.transaction('FILE_DATA', 'readonly').objectStore('FILE_DATA').get('/game/vaskaro.dat');
    get.onsuccess = () => {
      db.close();
      const c = get.result && get.result.contents;
      resolve(c instanceof Uint8Array ? btoa(Array.from(c, (b) => String.fromCharCode(b)).join('')) : null);
    };
  }))`);
  return text === null || text === undefined ? null : Buffer.from(text, 'base64');
}
// Stores `value` (a JavaScript expression) as the record under `key`.
async function storeRecord(c, value, key = '/game/vaskaro.dat') {
  await c.eval(`${kOpenDb}.then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction('FILE_DATA', 'readwrite');
    tx.objectStore('FILE_DATA').put(${value}, ${JSON.stringify(key)});
    tx.oncomplete = () => { db.close(); resolve(true); };
    tx.onabort = () => reject(tx.error);
  }))`);
}
const storeTable = (c, bytes) => storeRecord(c,
  `{ timestamp: new Date(), mode: 33206, contents: Uint8Array.from(atob('${b64(bytes)}'), (ch) => ch.charCodeAt(0)) }`);
// The keys of every record in the store.
const storedKeys = (c) => c.eval(`${kOpenDb}.then((db) => new Promise((resolve) => {
  const keys = db.transaction('FILE_DATA', 'readonly').objectStore('FILE_DATA').getAllKeys();
  keys.onsuccess = () => { db.close(); resolve(keys.result); };
}))`);
// Waits until the stored table is `expected` (a Buffer, or a test of the bytes).
async function waitForStored(c, expected, what, ms = 10000) {
  const until = Date.now() + ms;
  let now = null;
  while (Date.now() < until) {
    now = await storedTable(c);
    if (now && (typeof expected === 'function' ? expected(now) : now.equals(expected))) return now;
    await sleep(50);
  }
  throw new Error(`the stored table is not ${what}: ${shown(now)}`);
}

// ---- The page ------------------------------------------------------------------------------
// The program waits for a key with the graphics screen on and the canvas showing it.
const idle = (c, what) => c.waitFor('Module.calledRun && Module._vaskaro_web_status() === 7', 15000, what);
const playing = (c, what) => c.waitFor('Module.calledRun && (Module._vaskaro_web_status() & 1) === 0', 5000, what);
const consoleText = (c) => c.eval("document.getElementById('lines').textContent");
const noticeText = (c) => c.eval("document.getElementById('notices').textContent");
// The bytes behind a link of the page (a blob's address).
async function linkBytes(c, id) {
  return Buffer.from(await c.eval(`fetch(document.getElementById('${id}').href)
    .then((r) => r.arrayBuffer()).then((b) => {
      const a = new Uint8Array(b);
      let s = '';
      for (let i = 0; i < a.length; i += 8192) s += String.fromCharCode.apply(null, a.subarray(i, i + 8192));
      return btoa(s);
    })`), 'base64');
}
// The page's "Start again", once the program has ended.
async function startAgain(c) {
  const loaded = c.nextLoad();
  await c.eval("document.getElementById('restart').click()");
  await loaded;
  await idle(c, 'the menu after starting again');
}
// Ends the program from the menu and waits for the page to say so.
async function quitFromMenu(c) {
  await c.press('Escape');
  await c.waitFor("!document.getElementById('ended').hidden", 10000, 'the end of the program');
}

// ---- The desktop build ---------------------------------------------------------------------
const kDataFiles = ['VASKARO.PAL', 'tolpi1.PCX', 'tolpi2.pcx', 'tolpi3.pcx'];
// The frames and DACs the desktop build's headless host dumps for a key script.
function headlessDumps(t, name, tableBytes, keys) {
  const dir = path.join(t.scratch, name);
  fs.mkdirSync(dir, { recursive: true });
  for (const f of kDataFiles) fs.copyFileSync(path.join(t.nativeGame, f), path.join(dir, f));
  fs.writeFileSync(path.join(dir, 'vaskaro.dat'), tableBytes);
  fs.writeFileSync(path.join(dir, 'keys'), keys);
  try {
    execFileSync(path.join(t.nativeGame, 'vaskaro'), [], {
      cwd: dir, stdio: 'ignore',
      env: { ...process.env, VASKARO_HOST: 'headless', VASKARO_KEYS: 'keys', VASKARO_TIME: kTime, VASKARO_DUMP: 'dumps' },
    });
  } catch (e) { /* the script runs out: status 125 */ }
  const dumps = fs.readdirSync(path.join(dir, 'dumps')).filter((f) => f.endsWith('.frame')).sort();
  return dumps.map((f) => ({
    frame: fs.readFileSync(path.join(dir, 'dumps', f)),
    dac: fs.readFileSync(path.join(dir, 'dumps', f.replace('.frame', '.dac'))),
  }));
}
// The page's session recording played back by the desktop build: null when it matched, else
// what the player said.
function replayMismatch(t, recording, name) {
  const file = path.join(t.scratch, name);
  fs.writeFileSync(file, recording);
  const played = spawnSync(path.join(t.nativeGame, 'vaskaro-replay'), [file, '--check', '--data', t.nativeGame],
    { encoding: 'utf8', timeout: 60000 });
  return played.status === 0 && /replay matched/.test(played.stderr) ? null : `status ${played.status}: ${played.stdout}${played.stderr}`;
}

// From the menu, the TOP 10 view against the desktop build's of `tableBytes`: the pixels that
// differ.
async function top10ViewMismatches(t, c, tableBytes) {
  await c.press('ArrowDown');
  await c.press('Enter');
  await sleep(100);
  await idle(c, 'the TOP 10 view');
  const view = headlessDumps(t, 'top10', tableBytes, 'wait 300\nkey Down\nwait 300\nkey Enter\n').pop();
  return canvasMismatches(c, view);
}

// ---- The worm, by what the field shows -----------------------------------------------------
const isBody = (v) => v >= 89 && v <= 111;
function bonusBox(f) {
  let box = null;
  for (let y = 31; y <= 169; ++y) {
    for (let x = 31; x <= 289; ++x) {
      const v = f[y * 320 + x];
      if (v === 0 || isBody(v)) continue;
      if (!box) box = { x1: x, x2: x, y1: y, y2: y };
      box.x1 = Math.min(box.x1, x); box.x2 = Math.max(box.x2, x);
      box.y1 = Math.min(box.y1, y); box.y2 = Math.max(box.y2, y);
    }
  }
  return box;
}
// The cells the worm has newly covered between two frames.
function newCells(before, after) {
  const cells = [];
  for (let i = 0; i < 64000; ++i) if (before[i] === 0 && isBody(after[i])) cells.push({ x: i % 320, y: Math.floor(i / 320) });
  return cells;
}
const kAhead = { Right: (a, b) => a.x - b.x, Left: (a, b) => b.x - a.x, Down: (a, b) => a.y - b.y, Up: (a, b) => b.y - a.y };

// The head: the last body cell of the row the worm runs right along.
function headOnRow(f, y) {
  let head = null;
  for (let x = 30; x < 291; ++x) if (isBody(f[y * 320 + x])) head = { x, y };
  return head;
}

// Turns down and right again with `steer(direction)`, each turn seen on the field; resolves
// to the row the worm then runs along.
async function stepDown(c, steer) {
  const start = headOnRow(await frame(c), 100);
  if (!start) throw new Error('no worm on its start row');
  await steer('Down');
  const until = Date.now() + 3000;
  let f;
  const below = (g) => [0, 1, 2, 3, 4, 5].some((d) => isBody(g[104 * 320 + start.x + d]));
  do {
    if (Date.now() > until) throw new Error('the worm did not turn down');
    await sleep(10);
    f = await frame(c);
  } while (!below(f));
  await steer('Right');
  await sleep(300);
  f = await frame(c);
  for (let y = 104; y < 160; ++y) {
    const head = headOnRow(f, y);
    if (head && head.x > start.x + 8) return y;
  }
  throw new Error('the worm did not turn right again');
}

// Steers the worm, running right along row `row`, into the bonus picture with
// `steer(direction)`; resolves to the turns it saw take effect.
async function eatBonus(c, row, steer) {
  let before = await frame(c);
  const box = bonusBox(before);
  if (!box) throw new Error('no bonus picture on the field');
  let head = headOnRow(before, row);
  let heading = 'Right';
  const seen = [];
  let turnedAt = null;
  const until = Date.now() + 20000;
  while (Date.now() < until) {
    await sleep(15);
    const now = await frame(c);
    // The head's cells: the new ones near where the head was (the tail's start cell blinks).
    const cells = newCells(before, now).filter((p) => Math.abs(p.x - head.x) + Math.abs(p.y - head.y) <= 12);
    before = now;
    const moved = bonusBox(now);
    if (!moved || moved.x1 !== box.x1 || moved.y1 !== box.y1) return seen;  // eaten: a new picture elsewhere
    if (cells.length === 0) continue;
    cells.sort((a, b) => kAhead[heading](b, a));
    const next = cells[0];
    if (turnedAt && (heading === 'Up' || heading === 'Down' ? next.x === turnedAt.x && next.y !== turnedAt.y
                                                              : next.y === turnedAt.y && next.x !== turnedAt.x)) {
      seen.push(heading);
      turnedAt = null;
    }
    head = next;
    // Along the start row to the picture's column, then straight at it; or, with the
    // picture behind, to its row first and then back along it.
    const cx = (box.x1 + box.x2) >> 1;
    const cy = (box.y1 + box.y2) >> 1;
    const vertical = cy > head.y ? 'Down' : 'Up';
    let want = heading;
    if (heading === 'Right' && cx < head.x - 4) want = vertical;
    else if (heading === 'Right' && head.x >= cx && (head.y < box.y1 || head.y > box.y2)) want = vertical;
    else if (((heading === 'Up' && head.y <= cy) || (heading === 'Down' && head.y >= cy)) && cx < head.x) want = 'Left';
    if (want !== heading) {
      await steer(want);
      heading = want;
      turnedAt = { ...head };
    }
  }
  throw new Error('the worm did not reach the picture');
}

module.exports = {
  kTime, check, run, inBrowser, frame, sleep, serve: chromium.serve,
  table, kFreshTable, kOpenTable, kEmptyTable, entries, shown,
  storedTable, storeRecord, storeTable, storedKeys, waitForStored,
  idle, playing, consoleText, noticeText, linkBytes, startAgain, quitFromMenu,
  headlessDumps, replayMismatch, canvasMismatches, top10ViewMismatches,
  isBody, headOnRow, stepDown, eatBonus,
};
