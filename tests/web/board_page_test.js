// The world board's pages and the game page's part for it in a real headless Chromium, all from
// one real vaskaro-board on a loopback port: the board lists the entries its own playbacks
// saved, a name with <script> shown as text; a recording's page plays it back in real time, its
// canvas showing the frames the headless host dumps at the same machine times, Space pausing
// and Right playing at 4x; and a game played on the game page for a session of the board, sent
// with "Send to the world TOP 100" and verified.
// Arguments: the page's directory, the desktop build's game directory, vaskaro-board, a scratch
// directory.
'use strict';
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { launch, findChromium, canvasMismatches, sleep } = require('./browser.js');

const [webDir, nativeGame, boardProgram, scratch] = process.argv.slice(2);
let failures = 0;
function check(what, ok, detail = '') {
  console.log(ok ? `ok: ${what}` : `FAIL: ${what} ${detail}`);
  if (!ok) failures++;
}

// Keys of a game that sweeps the field row by row (a pixel every 10 ms of machine time from
// (100, 100) heading right, on the PC preset `unlimited`), which eats a picture wherever the
// start time puts it: each entry the wait before the key, in ms.
function sweep(name) {
  const keys = [[3000, 'Enter'], [1980, 'Up'], [600, 'Left']];
  for (const [wait, key] of [[2500, 'Down'], [350, 'Right'], [2500, 'Down'], [350, 'Left'], [2500, 'Down'], [350, 'Right'],
    [2500, 'Up'], [1050, 'Left']]) keys.push([wait, key]);
  keys.push([300, 'Esc'], [3000, `text ${name}`], [0, 'Enter'], [2000, 'Esc']);
  return keys;
}

const crlf = (lines) => lines.map((l) => l + '\r\n').join('');
const kFreshTable = crlf([...Array(10).fill('0'), ...Array(10).fill('Nivalux'), '1260']);

// A game played by the desktop build's headless host: its recording, the frames it dumped at
// its key waits, and the score its table took.
function headlessGame(name, time, keys) {
  const dir = path.join(scratch, name.replace(/[^A-Za-z]/g, '') || 'game');
  fs.mkdirSync(dir, { recursive: true });
  for (const f of ['VASKARO.PAL', 'tolpi1.PCX', 'tolpi2.pcx', 'tolpi3.pcx']) fs.copyFileSync(path.join(nativeGame, f), path.join(dir, f));
  fs.writeFileSync(path.join(dir, 'vaskaro.dat'), kFreshTable);
  fs.writeFileSync(path.join(dir, 'keys'),
    keys.map(([wait, key]) => `wait ${wait}\n${key.startsWith('text ') ? key : 'key ' + key}\n`).join(''));
  execFileSync(path.join(nativeGame, 'vaskaro'), [], {
    cwd: dir, stdio: 'ignore',
    env: {
      ...process.env, VASKARO_HOST: 'headless', VASKARO_KEYS: 'keys', VASKARO_TIME: time, VASKARO_DUMP: 'dumps',
      VASKARO_RECORD: 'game.replay', VASKARO_PC: 'unlimited',
    },
  });
  const dumps = fs.readdirSync(path.join(dir, 'dumps')).filter((f) => f.endsWith('.frame')).sort().map((f) => ({
    frame: fs.readFileSync(path.join(dir, 'dumps', f)),
    dac: fs.readFileSync(path.join(dir, 'dumps', f.replace('.frame', '.dac'))),
  }));
  const recording = fs.readFileSync(path.join(dir, 'game.replay'), 'latin1');
  // The key waits: each "advance FROM TO" is one, dumped at FROM.
  const waits = [...recording.matchAll(/^advance (\d+) (\d+)$/gm)].map((m) => ({ from: Number(m[1]), to: Number(m[2]) }));
  const score = Number(fs.readFileSync(path.join(dir, 'vaskaro.dat'), 'latin1').split('\r\n')[0]);
  return { recording, dumps, waits, score };
}

// Starts the board; resolves to its process and address.
function startBoard() {
  const board = spawn(boardProgram, ['--db', `sqlite:${path.join(scratch, 'board.db')}`, '--listen', '127.0.0.1:0', '--web', webDir,
    '--data', nativeGame, '--session-rate', '0', '--submit-rate', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  return new Promise((resolve, reject) => {
    board.stderr.on('data', (d) => {
      log += d;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(log);
      if (m) resolve({ board, url: m[1], log: () => log });
    });
    board.on('exit', () => reject(new Error(`the board ended: ${log}`)));
  });
}

async function json(url, options) {
  const r = await fetch(url, options);
  return r.json();
}

async function decided(url, id) {
  for (let i = 0; i < 600; ++i) {
    const state = await json(`${url}api/v1/recordings/${id}`);
    if (state.state !== 'pending') return state;
    await sleep(50);
  }
  throw new Error(`recording ${id} still pending`);
}

async function submit(url, recording) {
  const sent = await json(`${url}api/v1/recordings`, {
    method: 'POST', headers: { 'Content-Type': 'application/x-vaskaro-recording' }, body: recording,
  });
  return decided(url, sent.id);
}

// Waits until the expression is true, polling every 10 ms.
async function until(c, expression, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await c.eval(expression)) return;
    await sleep(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function main() {
  if (!findChromium()) {
    console.log('SKIP: chromium is not installed (scripts/install-deps installs it)');
    process.exit(77);
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.mkdirSync(scratch, { recursive: true });
  const script = headlessGame('<script>', '07:08:09.10', sweep('<script>'));
  const other = headlessGame('Väinö', '19:20:21.22', sweep('Väinö'));
  check('the headless games made entries', script.score > 0 && other.score > 0, `${script.score}, ${other.score}`);
  check('a dump at every key wait', script.dumps.length === script.waits.length && script.waits.length >= 3,
    `${script.dumps.length} dumps, ${script.waits.length} waits`);

  const { board, url, log } = await startBoard();
  const c = await launch({ width: 1100, height: 900 });
  try {
    const first = await submit(url, script.recording);
    const second = await submit(url, other.recording);
    check('both recordings verified', first.state === 'verified' && second.state === 'verified', JSON.stringify([first, second]));

    // The board.
    await c.open(url);
    const rows = await c.eval(`Array.from(document.querySelectorAll('section.category[data-category="unlimited offline"] tbody tr'))
      .map((r) => [r.querySelector('td.name').textContent, Number(r.querySelector('td.score').textContent)])`);
    const expected = [['<script>', script.score], ['Väinö', other.score]].sort((a, b) => b[1] - a[1]);
    check('the board lists the entries best first with the scores the playbacks saved',
      JSON.stringify(rows) === JSON.stringify(expected), JSON.stringify(rows));
    check('a name with <script> is text: no script on the board page', (await c.eval("document.scripts.length")) === 0);
    check('the entries link to their recordings',
      (await c.eval("document.querySelectorAll('td.verified a[href^=\"/recording/\"]').length")) === 2);

    // A recording's page: played back in real time on the page.
    await c.open(`${url}recording/${first.id}`);
    await until(c, "typeof Module !== 'undefined' && Module.calledRun === true", 15000, 'the player');
    check('the recording\'s page offers the download', (await c.eval("document.getElementById('download').href")).endsWith(
      `/api/v1/recordings/${first.id}/file`));
    const pausedIn = async (k) => {
      const w = script.waits[k];
      await until(c, `Module._vaskaro_web_replay_time() > ${w.from + 100e6} && Module._vaskaro_web_replay_time() < ${w.to - 300e6}`,
        60000, `the key wait ${k + 1}`);
      await c.press(' ');
      await until(c, '(Module._vaskaro_web_replay_state() & 1) === 1', 3000, 'the pause');
      await sleep(150);
      const t = await c.eval('Module._vaskaro_web_replay_time()');
      const bad = await canvasMismatches(c, script.dumps[k]);
      check(`key wait ${k + 1} at ${(t / 1e9).toFixed(2)} s: the canvas shows the frame the headless host dumped`, bad === 0,
        `${bad} pixels differ`);
      await sleep(400);
      check(`key wait ${k + 1}: paused, machine time stands still`, (await c.eval('Module._vaskaro_web_replay_time()')) === t);
      await c.press(' ');
    };
    await pausedIn(0);
    // Right: 4x the page's clock.
    await c.press('ArrowRight');
    await until(c, '(Module._vaskaro_web_replay_state() & 2) === 2', 3000, '4x');
    const t0 = await c.eval('Module._vaskaro_web_replay_time()');
    const w0 = Date.now();
    await sleep(1000);
    const speed = ((await c.eval('Module._vaskaro_web_replay_time()')) - t0) / 1e6 / (Date.now() - w0);
    check('Right plays at 4x', speed > 3 && speed < 4.5, speed.toFixed(2));
    await pausedIn(1);
    await until(c, "/replay matched/.test(document.getElementById('result').textContent)", 60000, 'the end of the playback');
    check('the page says the playback matched', true);

    // The game page: a game for a session of the board, sent with its button.
    // The page's PC preset is kept in the browser: the sweep is timed for `unlimited`.
    await c.eval("localStorage.setItem('vaskaro.pc', 'unlimited')");
    await c.open(`${url}play/`);
    await until(c, "!document.getElementById('board').hidden && Module.calledRun && Module._vaskaro_web_status() === 7", 15000,
      'the board\'s part of the panel and the menu');
    const loaded = c.nextLoad();
    await c.eval("document.getElementById('board-play').click()");
    await Promise.race([loaded, sleep(15000).then(() => { throw new Error('the page did not start the session\'s game'); })]);
    const address = new URL(await c.eval('location.href'));
    const start = address.searchParams.get('time');
    check('the game starts at the session\'s time of day', address.searchParams.get('board') === '1' && /^\d\d:\d\d:\d\d\.\d\d$/.test(start),
      address.href);
    await until(c, 'Module.calledRun && Module._vaskaro_web_status() === 7', 15000, 'the menu');
    const keys = sweep('Selain');
    keys[0][0] = 0;  // the menu is up: Enter at once
    const names = { Esc: 'Escape', Up: 'ArrowUp', Down: 'ArrowDown', Left: 'ArrowLeft', Right: 'ArrowRight', Enter: 'Enter' };
    let at = Date.now();
    for (const [wait, key] of keys) {
      at += wait;
      await sleep(Math.max(0, at - Date.now()));
      if (key.startsWith('text ')) {
        for (const ch of key.slice(5)) await c.press(ch);
      } else {
        await c.press(names[key]);
      }
    }
    await until(c, "!document.getElementById('board-send').hidden", 15000, 'the send button');
    await c.eval("document.getElementById('board-send').click()");
    await until(c, "/^(Verified|Refused|Not sent)/.test(document.getElementById('board-status').textContent)", 30000, 'the verdict');
    const said = await c.eval("document.getElementById('board-status').textContent");
    const table = Buffer.from(await c.eval("Array.from(Module.FS.readFile('/game/vaskaro.dat'))")).toString('latin1').split('\r\n');
    check('the page shows the board\'s verdict with the score its table took', said.startsWith(`Verified: Selain ${table[0]}.`), said);
    const top = await json(`${url}api/v1/board`);
    const entry = (top['unlimited session'] || []).find((e) => e.name === 'Selain');
    check('the entry is on the board as a session\'s', entry && entry.score === Number(table[0]), JSON.stringify(top));
    const state = entry ? await json(`${url}api/v1/recordings/${entry.recording}`) : {};
    check('played in real time: no flags', JSON.stringify(state.flags) === '[]', JSON.stringify(state.flags));
    check('no errors in the pages', c.errors.length === 0, c.errors.join('\n'));
  } catch (e) {
    check('the board page test ran through', false, e.stack);
    console.log(log());
  } finally {
    await c.close();
    board.kill('SIGTERM');
  }
  console.log(failures === 0 ? 'board pages: all checks passed' : `board pages: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log(`FAIL: ${e.stack}`);
  process.exit(1);
});
