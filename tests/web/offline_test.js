// The page as an app: its manifest found and the page installable with nothing missing and no
// error on its console; after one visit it loads and plays with no network; a rebuilt page
// with a changed file is offered ("A new version is ready: reload") and runs after the reload,
// never mixed with the build already running. A hidden page holds the machine's clock and its
// picture still, dimmed, and goes on when shown; so does a page that lost the focus, unless the
// setting kept in the browser says otherwise. Firefox runs the offline paths only, with the
// server stopped for the network gone.
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const {
  kTime, check, run, inBrowser, frame, sleep, serve, table, storeTable, idle, playing, headOnRow, startAgain, quitFromMenu,
  linkBytes, replayMismatch,
} = require('./pages.js');

const kSource = path.join(__dirname, '..', '..', 'hosts', 'web');

// The page's files in a folder of the test's own, so that a test can rebuild one.
function copyOfPage(t, name) {
  const dir = path.join(t.scratch, name);
  fs.cpSync(t.webDir, dir, { recursive: true });
  return dir;
}
// The build's step that lists the files for the service worker, run on the copy.
function precache(dir) {
  const r = spawnSync('cmake', [`-DDIR=${dir}`, `-DTEMPLATE=${path.join(kSource, 'page', 'sw.js')}`, '-P',
    path.join(kSource, 'precache.cmake')], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`precache.cmake: ${r.stderr}`);
}

const controlled = (c) => c.waitFor('!!navigator.serviceWorker.controller', 15000, 'the service worker to take the page');
// A game starts and the worm moves on the field.
async function playsAGame(c) {
  await c.press('Enter');
  await playing(c, 'the game');
  const until = Date.now() + 5000;
  let first = null;
  while (Date.now() < until) {
    const head = headOnRow(await frame(c), 100);
    if (head && !first) first = head;
    if (head && first && head.x > first.x + 5) return true;
    await sleep(50);
  }
  return false;
}

async function installable(t, url) {
  await inBrowser(t, { what: 'the manifest and the icons' }, async (c) => {
    const problems = [];
    c.on((m) => {
      const r = m.method === 'Network.responseReceived' && m.params.response;
      if (r && r.status >= 400) problems.push(`${r.status} ${r.url}`);
      if (m.method === 'Network.loadingFailed' && !m.params.canceled) problems.push(`failed ${m.params.errorText}`);
      if (m.method === 'Runtime.consoleAPICalled' && (m.params.type === 'error' || m.params.type === 'warning')) {
        problems.push(`console: ${m.params.args.map((a) => a.value || a.description).join(' ')}`);
      }
      const log = m.method === 'Log.entryAdded' && m.params.entry;
      if (log && log.level === 'error') problems.push(`log: ${log.text} ${log.url || ''}`);
    });
    await c.call('Network.enable');
    await c.call('Log.enable');
    await c.open(`${url}?time=${kTime}`);
    await idle(c, 'the menu');
    await controlled(c);
    const manifest = await c.call('Page.getAppManifest');
    check('the manifest is found and read', manifest.url.endsWith('/vaskaro.webmanifest') && manifest.errors.length === 0,
      JSON.stringify(manifest.errors));
    const { installabilityErrors } = await c.call('Page.getInstallabilityErrors');
    check('the page has no installability errors', installabilityErrors.length === 0, JSON.stringify(installabilityErrors));
    const favicon = await c.eval("fetch('/favicon.ico').then((r) => r.arrayBuffer().then((b) => r.status + ' ' + b.byteLength))");
    check('a favicon is there', /^200 [1-9]/.test(favicon), favicon);
    const description = await c.eval("document.querySelector('meta[name=description]').content");
    check('the page has a description', description.length > 40, description);
    check('no 404, no failed load and no error on the console', problems.length === 0 && c.errors.length === 0,
      [...problems, ...c.errors].join('\n'));
  });
}

async function offline(t) {
  const dir = copyOfPage(t, 'site');
  let { server, url } = await serve(dir);
  const port = new URL(url).port;
  await inBrowser(t, { what: 'the page offline' }, async (c) => {
    await c.open(`${url}?time=${kTime}`);
    await idle(c, 'the menu');
    await controlled(c);
    // The network gone: Chromium's own switch; for Firefox, the server is stopped.
    if (t.browserName === 'chromium') {
      await c.call('Network.enable');
      await c.call('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    } else {
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      await closed;
    }
    // An address the page's worker does not keep goes to the network, and fails.
    check('the network is gone', await c.eval("fetch('/not-of-the-page').then(() => false, () => true)"));
    await c.open(`${url}?time=${kTime}`);
    await idle(c, 'the menu offline');
    check('offline, the page loads and shows the menu', true);
    check('offline, a game plays', await playsAGame(c));
    await c.press('Escape');
    if (t.browserName === 'chromium') {
      await c.call('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    } else {
      ({ server, url } = await serve(dir, Number(port)));
    }

    // A rebuilt page: a changed file, a new service worker listing it.
    const index = path.join(dir, 'index.html');
    fs.writeFileSync(index, fs.readFileSync(index, 'utf8')
      .replace('<title>Vaskaro</title>', '<title>Vaskaro</title>\n<meta name="build" content="rebuilt">'));
    precache(dir);
    await c.eval('Module.vaskaroServiceWorker.update().then(() => true)');
    await c.waitFor("!document.getElementById('update').hidden", 15000, 'the offer of the new version');
    const offer = await c.eval("document.getElementById('update').textContent");
    check('a new build is offered', offer.includes('A new version is ready: reload'), offer);
    check('the running page is still the old build', (await c.eval("document.querySelector('meta[name=build]') === null")));
    const loaded = c.nextLoad();
    await c.eval("document.getElementById('reload').click()");
    await loaded;
    await idle(c, 'the menu of the new build');
    check('after the reload the new build runs', await c.eval("document.querySelector('meta[name=build]') !== null"));
    check('the old build\'s files are gone from the browser', (await c.eval("caches.keys().then((k) => k.length)")) === 1);
  });
  server.close();
}

// The machine's time and the field while the page is held still, and after it goes on.
async function heldStill(c, release, what) {
  const before = await frame(c);
  const machine = await c.eval('Module._vaskaro_web_machine_ms()');
  await sleep(600);
  const still = (await frame(c)).equals(before) && (await c.eval('Module._vaskaro_web_machine_ms()')) === machine;
  const dimmed = await c.eval("getComputedStyle(document.getElementById('screen')).filter") !== 'none';
  await release();
  await sleep(300);
  const goesOn = !(await frame(c)).equals(before) && (await c.eval('Module._vaskaro_web_machine_ms()')) > machine + 150;
  check(`${what}: the field stays still, the clock stands and the picture is dimmed`, still && dimmed, `still ${still}, dimmed ${dimmed}`);
  check(`${what}: back in front the game goes on`, goesOn);
}

// A table no score can enter: every game ends in the menu.
const kFullTable = table(Array(10).fill(32767), Array(10).fill('Max'));

async function paused(t, url) {
  await inBrowser(t, { what: 'the pause of a hidden or unfocused page' }, async (c) => {
    await c.open(`${url}?time=${kTime}`);
    await idle(c, 'the menu');
    await storeTable(c, kFullTable);
    await c.open(`${url}?time=${kTime}`);
    await idle(c, 'the menu');
    await c.press('Enter');
    await playing(c, 'the game');
    await sleep(300);
    // Another tab in front: the page is hidden and lost the focus.
    await c.call('Emulation.setFocusEmulationEnabled', { enabled: false });
    const other = await c.call('Target.createTarget', { url: 'about:blank' });
    await c.call('Target.activateTarget', { targetId: other.targetId });
    await c.waitFor("document.visibilityState === 'hidden'", 3000, 'the page hidden');
    await heldStill(c, async () => {
      await c.call('Target.activateTarget', { targetId: c.targetId });
      await c.call('Emulation.setFocusEmulationEnabled', { enabled: true });
      await c.waitFor("document.visibilityState === 'visible'", 3000, 'the page shown');
      await c.eval("window.dispatchEvent(new Event('focus')); true");
    }, 'a hidden page');
    // The focus lost alone.
    await c.eval("window.dispatchEvent(new Event('blur')); true");
    await heldStill(c, () => c.eval("window.dispatchEvent(new Event('focus')); true"), 'a page that lost the focus');
    // The game ends with Esc, unless the worm has run into the wall by now.
    if (((await c.eval('Module._vaskaro_web_status()')) & 1) === 0) await c.press('Escape');
    await idle(c, 'the menu');
    await quitFromMenu(c);
    const recording = (await linkBytes(c, 'download')).toString('latin1');
    // A pause that reached the machine would be a lag of the wall clock, dropped.
    check('the recording sees no gap over the pauses', !/^lag /m.test(recording),
      recording.split('\n').filter((l) => /^lag /.test(l)).join(', '));
    const mismatch = replayMismatch(t, Buffer.from(recording, 'latin1'), 'paused.replay');
    check('the desktop build plays the session with its pauses back exactly', mismatch === null, mismatch);

    // The setting off, kept in the browser: a page without the focus goes on.
    await startAgain(c);
    await c.eval(`(() => {
      const box = document.getElementById('set-focus-pause');
      box.checked = false;
      box.dispatchEvent(new Event('change'));
      return true;
    })()`);
    await c.open(`${url}?time=${kTime}`);
    await idle(c, 'the menu');
    check('the focus pause setting is kept', (await c.eval("document.getElementById('set-focus-pause').checked")) === false);
    await c.press('Enter');
    await playing(c, 'the game');
    await sleep(300);
    await c.eval("window.dispatchEvent(new Event('blur')); true");
    const machine = await c.eval('Module._vaskaro_web_machine_ms()');
    await sleep(500);
    check('with the setting off a page without the focus goes on',
      (await c.eval('Module._vaskaro_web_machine_ms()')) > machine + 300 &&
      !(await c.eval("document.documentElement.classList.contains('paused')")));
  });
}

run('web offline', async (t) => {
  const { server, url } = await serve(t.webDir);
  try {
    if (t.browserName === 'chromium') await installable(t, url);
    await offline(t);
    if (t.browserName === 'chromium') await paused(t, url);
  } finally {
    server.close();
  }
});
