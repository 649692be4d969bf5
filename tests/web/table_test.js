// The TOP 10 the page keeps in the browser. Two pages of one origin making entries at the same
// moment keep both, round after round; a page that goes away during the name entry keeps the
// name typed so far; without IndexedDB the game runs on a table in memory, with a notice; a
// record the page cannot read is kept aside, named in the notice, and never written over; the
// table saved to a file is the stored bytes; a table the desktop program wrote, loaded from a
// file, is the TOP 10; a damaged file is refused with the reason and the table kept. Firefox
// runs the file paths only.
'use strict';
const fs = require('fs');
const path = require('path');
const {
  kTime, check, run, inBrowser, frame, sleep, serve, headOnRow, table, kFreshTable, kOpenTable, kEmptyTable, entries, shown,
  storedTable, storeRecord, storeTable, storedKeys, waitForStored, idle, playing, noticeText, linkBytes,
  quitFromMenu, top10ViewMismatches,
} = require('./pages.js');
const { execFileSync } = require('child_process');

const kRounds = 10;

// A game ended at once with Esc and the name typed: a score of 0, which every table here takes.
async function enterName(c, name, { end = true } = {}) {
  await c.press('Enter');
  await playing(c, 'the game');
  // The game empties the keyboard as it starts: Esc once the worm is out.
  const until = Date.now() + 5000;
  while (!headOnRow(await frame(c), 100)) {
    if (Date.now() > until) throw new Error('no worm on the field');
    await sleep(20);
  }
  await c.press('Escape');
  await idle(c, 'the name entry');
  for (const k of name) await c.press(k);
  if (end) await c.press('Enter');
}
const hasEntry = (bytes, name) => entries(bytes).some((e) => e.name === name && e.score === 0);

// A table the desktop program wrote: a game ended with Esc and the name "Työ" (0x94).
function desktopTable(t) {
  const dir = path.join(t.scratch, 'desktop');
  fs.mkdirSync(dir, { recursive: true });
  for (const f of ['VASKARO.PAL', 'tolpi1.PCX', 'tolpi2.pcx', 'tolpi3.pcx']) fs.copyFileSync(path.join(t.nativeGame, f), path.join(dir, f));
  fs.writeFileSync(path.join(dir, 'vaskaro.dat'), kOpenTable);
  fs.writeFileSync(path.join(dir, 'keys'), 'wait 300\nkey Enter\nwait 500\nkey Esc\nwait 300\ntext Työ\nkey Enter\nwait 300\nkey Esc\n');
  execFileSync(path.join(t.nativeGame, 'vaskaro'), [], { cwd: dir, stdio: 'ignore', env: { ...process.env, VASKARO_HOST: 'headless', VASKARO_KEYS: 'keys' } });
  return fs.readFileSync(path.join(dir, 'vaskaro.dat'));
}

// Chooses a file for "Load a TOP 10 file"; resolves once the page has dealt with it.
async function loadFile(c, file, restarts) {
  const loaded = restarts ? c.nextLoad() : null;
  await c.setFiles('#table-file', [file]);
  if (loaded) {
    await loaded;
    await c.waitFor("Module.calledRun && (Module.vaskaroExit !== undefined || (Module._vaskaro_web_status() & 2) === 2)", 15000, 'the program on the file');
    await sleep(300);
  } else {
    await c.waitFor("document.getElementById('notices').textContent !== ''", 5000, 'the notice');
  }
}

async function twoPages(t, page) {
  await inBrowser(t, { what: 'two pages making entries at once' }, async (a) => {
    const b = await a.newPage();
    await a.open(page);
    await idle(a, 'the first menu');
    const lost = [];
    for (let round = 1; round <= kRounds; ++round) {
      // Each round on a table with room for both (a program reads its table as it starts).
      await storeTable(a, kEmptyTable);
      await a.open(page);
      await b.open(page);
      await idle(a, 'the menu of the first page');
      await idle(b, 'the menu of the second page');
      await enterName(a, `A${round}`, { end: false });
      await enterName(b, `B${round}`, { end: false });
      await Promise.all([a.press('Enter'), b.press('Enter')]);
      const stored = await waitForStored(a, (bytes) => hasEntry(bytes, `A${round}`) && hasEntry(bytes, `B${round}`), 'both entries', 5000)
        .catch(() => null);
      if (!stored) lost.push(`round ${round}: ${shown(await storedTable(a))}`);
    }
    check(`both pages' entries in the stored table, ${kRounds - lost.length} of ${kRounds} rounds`, lost.length === 0, lost.join('\n'));
  });
}

async function goingAway(t, page) {
  const cases = [
    { how: 'a reload', go: (b) => b.open(page) },
    { how: 'another address', go: (b) => b.open('about:blank') },
    { how: 'the tab closed', go: (b) => b.closePage() },
  ];
  await inBrowser(t, { what: 'pages going away during the name entry' }, async (a) => {
    await a.open(page);
    await idle(a, 'the menu');
    for (const k of cases) {
      await storeTable(a, kEmptyTable);
      const b = await a.newPage();
      await b.open(page);
      await idle(b, 'the menu');
      await enterName(b, 'Ke', { end: false });
      await k.go(b);
      // The next start applies what the page that went away could only journal.
      await a.open(page);
      await idle(a, 'the menu again');
      const stored = await storedTable(a);
      check(`${k.how} during the name entry keeps the name typed so far`,
        stored && entries(stored).filter((e) => e.name === 'Ke').length === 1 && entries(stored)[0].name === 'Ke', shown(stored));
      if (k.how !== 'the tab closed') await b.closePage();
    }
  });
}

async function noIndexedDb(t, page) {
  const cases = [
    { what: 'no IndexedDB', script: "Object.defineProperty(window, 'indexedDB', { value: undefined, configurable: true });" },
    { what: 'indexedDB.open throwing', script: "IDBFactory.prototype.open = function() { throw new DOMException('denied', 'SecurityError'); };" },
    { what: 'indexedDB.open failing', script: `IDBFactory.prototype.open = function() {
        const r = {};
        setTimeout(() => { r.error = new DOMException('broken', 'UnknownError'); if (r.onerror) r.onerror({ preventDefault() {} }); });
        return r;
      };` },
  ];
  for (const k of cases) {
    await inBrowser(t, { what: `the page with ${k.what}` }, async (c) => {
      await c.beforeScripts(k.script);
      await c.open(page);
      await idle(c, 'the menu');
      const notice = await noticeText(c);
      const shownNotice = await c.eval("document.getElementById('notices').offsetParent !== null");
      check(`with ${k.what} the game starts on a table in memory, with a notice`,
        /lasts until the page closes/.test(notice) && shownNotice, notice);
      await c.press('Enter');
      await playing(c, 'the game');
      await c.press('Escape');
      await idle(c, 'the menu after the game');
      await quitFromMenu(c);
      check(`with ${k.what} the program ends the safe way`, (await c.eval('Module.vaskaroExit')) === 0 && c.errors.length === 0,
        c.errors.join('\n'));
    });
  }
}

async function unreadable(t, page) {
  const cases = [
    { what: 'text for bytes', value: "{ timestamp: new Date(0), mode: 33206, contents: 'not bytes' }" },
    { what: 'a number', value: '42' },
    { what: 'a list of numbers', value: '{ contents: [48, 13, 10] }' },
  ];
  await inBrowser(t, { what: 'records the page cannot read' }, async (a) => {
    await a.open(page);
    await idle(a, 'the menu');
    for (const k of cases) {
      await storeRecord(a, k.value);
      const before = JSON.stringify(await a.eval(`(${k.value})`), (key, v) => (key === 'timestamp' ? undefined : v));
      const b = await a.newPage();
      await b.open(page);
      await idle(b, 'the menu');
      const notice = await noticeText(b);
      const name = (/"(vaskaro\.dat\.kept-[^"]+)"/.exec(notice) || [])[1];
      const keys = await storedKeys(a);
      const kept = name && await a.eval(`new Promise((resolve) => {
        const open = indexedDB.open('/game');
        open.onsuccess = () => {
          const get = open.result.transaction('FILE_DATA').objectStore('FILE_DATA').get('/game/${name}');
          get.onsuccess = () => { open.result.close(); resolve(JSON.stringify(get.result.kept, (key, v) => (key === 'timestamp' ? undefined : v))); };
        };
      })`);
      check(`a record of ${k.what} is kept aside as it was and named in the notice`,
        name && keys.includes(`/game/${name}`) && kept === before, `${notice} | ${keys} | ${kept} vs ${before}`);
      const fresh = await storedTable(a);
      check(`after a record of ${k.what} a fresh table is stored`, fresh && fresh.equals(kFreshTable), shown(fresh));
      await b.closePage();
    }
  });

  // A record the browser fails to read is left as it is, and the table lives in memory.
  await inBrowser(t, { what: 'a record the browser fails to read' }, async (c) => {
    await c.open(page);
    await idle(c, 'the menu');
    await storeTable(c, kOpenTable);
    await c.beforeScripts(`const get = IDBObjectStore.prototype.get;
      IDBObjectStore.prototype.get = function(key) {
        if (key !== '/game/vaskaro.dat') return get.call(this, key);
        const r = get.call(this, '/no such record');
        r.addEventListener('success', (e) => {
          e.stopImmediatePropagation();
          Object.defineProperty(r, 'error', { value: new DOMException('unreadable', 'DataError') });
          r.dispatchEvent(new Event('error', { cancelable: true }));
        }, { once: true });
        return r;
      };`);
    await c.open(page);
    await idle(c, 'the menu');
    const notice = await noticeText(c);
    await quitFromMenu(c);  // the program's save at its end
    const other = await c.newPage();
    await other.open(page.replace(/\?.*/, 'favicon.ico'));  // the origin, without the page's program
    check('a record the browser fails to read is named in the notice and never written over',
      /could not be read/.test(notice) && (await storedTable(other)).equals(kOpenTable), notice);
  });
}

async function files(t, page) {
  const desktop = desktopTable(t);
  const withName = (bytes, at, ch) => { const b = Buffer.from(bytes); b[at] = ch.charCodeAt(0); return b; };
  const nameAt = kOpenTable.indexOf('Aa');
  const damaged = [
    { what: 'a checksum that does not match', bytes: withName(kOpenTable, nameAt, 'Z'), restarts: true, says: /tarkistussumma/ },
    { what: 'a score line that is not a number', bytes: Buffer.from(kOpenTable.toString('latin1').replace('9\r\n', 'x9\r\n'), 'latin1'),
      restarts: true, says: /rivi 1 ei ole luku/ },
    { what: 'too many bytes', bytes: Buffer.alloc(70000, 'x'), restarts: false, says: null },
  ];
  await inBrowser(t, { what: 'the TOP 10 as a file' }, async (c) => {
    await c.open(page);
    await idle(c, 'the menu');
    await storeTable(c, kOpenTable);
    await c.open(page);
    await idle(c, 'the menu');
    await c.eval("document.getElementById('save-table').click()");
    await c.waitFor("!document.getElementById('saved-table').hidden", 5000, 'the saved file');
    check('the file saved is the stored bytes', (await linkBytes(c, 'saved-table')).equals(await storedTable(c)));
    check('the file saved is named vaskaro.dat', (await c.eval("document.getElementById('saved-table').download")) === 'vaskaro.dat');

    const file = path.join(t.scratch, 'vaskaro.dat');
    fs.writeFileSync(file, desktop);
    await loadFile(c, file, true);
    await idle(c, 'the menu on the loaded table');
    const stored = await waitForStored(c, desktop, 'the loaded file');
    check('a table the desktop program wrote is loaded and stored', stored.equals(desktop),
      `${shown(stored)} | ${await noticeText(c)}`);
    const bad = await top10ViewMismatches(t, c, desktop);
    check('the TOP 10 view shows the loaded table', bad === 0, `${bad} pixels differ`);

    for (const k of damaged) {
      await c.open(page);
      await idle(c, 'the menu');
      const damagedFile = path.join(t.scratch, 'damaged.dat');
      fs.writeFileSync(damagedFile, k.bytes);
      await loadFile(c, damagedFile, k.restarts);
      const notice = await noticeText(c);
      const text = await c.eval("document.getElementById('lines').textContent");
      check(`a file with ${k.what} is refused with the reason, the table kept`,
        /refused/.test(notice) && (!k.says || k.says.test(text)) && (await storedTable(c)).equals(desktop), `${notice} | ${text}`);
    }
  });
}

run('web table', async (t) => {
  const { server, url } = await serve(t.webDir);
  const page = `${url}?time=${kTime}`;
  try {
    if (t.browserName === 'chromium') {
      await twoPages(t, page);
      await goingAway(t, page);
      await noIndexedDb(t, page);
      await unreadable(t, page);
    }
    await files(t, page);
  } finally {
    server.close();
  }
});
