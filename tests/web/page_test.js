// The page in a real headless Chromium or Firefox: the menu as the headless host draws it at the same
// time of day, a game played with keys (a turn, the pause, a picture eaten, Esc), a name with
// "ä" and "ö" in the TOP 10, the table still there after a reload, and the program's end, with
// the session's recording from the page's link played back exactly by the desktop build.
// Arguments: the page's directory, the desktop build's game directory, a scratch directory, and
// the browser: chromium (the default) or firefox.
'use strict';
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const chromium = require('./browser.js');
const firefox = require('./firefox.js');
const { serve, fieldFrame: frame, sleep, canvasMismatches } = chromium;

const [webDir, nativeGame, scratch, browserName = 'chromium'] = process.argv.slice(2);
const kBrowsers = {
  chromium: { launch: chromium.launch, find: chromium.findChromium },
  firefox: { launch: firefox.launch, find: firefox.findFirefox },
};
const kTime = '13:14:15.16';
let failures = 0;
function check(what, ok, detail = '') {
  if (!ok) {
    console.log(`FAIL: ${what} ${detail}`);
    failures++;
  } else {
    console.log(`ok: ${what}`);
  }
}

const crlf = (lines) => Buffer.from(lines.map((l) => l + '\r\n').join(''), 'latin1');
const kFreshTable = crlf([...Array(10).fill('0'), ...Array(10).fill('Nivalux'), '1260']);
// After a game's score and the name "Väinö" (CP437 0x84 and 0x94); the checksum adds the
// first character of every line.
function playedTable(score) {
  const checksum = String(score).charCodeAt(0) + 9 * '0'.charCodeAt(0) + 'V'.charCodeAt(0) + 9 * 'N'.charCodeAt(0);
  return crlf([String(score), ...Array(9).fill('0'), 'V\x84in\x94', ...Array(9).fill('Nivalux'), String(checksum)]);
}
// A table's bytes as one readable line: its lines between bars, other bytes past ASCII escaped.
const shown = (b) => b.toString('latin1').replace(/\r\n/g, ' | ')
  .replace(/[^\x20-\x7e]/g, (ch) => `\\x${ch.charCodeAt(0).toString(16).padStart(2, '0')}`);

// The frames and DACs the desktop build's headless host dumps for a key script.
function headlessDumps(name, table, keys) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir, { recursive: true });
  for (const f of ['VASKARO.PAL', 'tolpi1.PCX', 'tolpi2.pcx', 'tolpi3.pcx']) {
    fs.copyFileSync(path.join(nativeGame, f), path.join(dir, f));
  }
  fs.writeFileSync(path.join(dir, 'vaskaro.dat'), table);
  fs.writeFileSync(path.join(dir, 'keys'), keys);
  try {
    execFileSync(path.join(nativeGame, 'vaskaro'), [], {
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

// The session's recording behind the page's download link.
const downloaded = async (c) => Buffer.from(await c.eval(`fetch(document.getElementById('download').href)
  .then((r) => r.arrayBuffer()).then((b) => {
    const a = new Uint8Array(b);
    let s = '';
    for (let i = 0; i < a.length; i += 8192) s += String.fromCharCode.apply(null, a.subarray(i, i + 8192));
    return btoa(s);
  })`), 'base64');

// The score file in the page's file system.
const scoreFile = async (c) => Buffer.from(await c.eval("Array.from(Module.FS.readFile('/game/vaskaro.dat'))"));
// The program waits for a key with the graphics screen on and the canvas showing it.
const idle = (c, what) => c.waitFor('Module.calledRun && Module._vaskaro_web_status() === 7', 15000, what);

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
const kOpposite = { Right: 'Left', Left: 'Right', Up: 'Down', Down: 'Up' };

// The head: the last body cell of the row the worm runs right along.
function headOnRow(f, y) {
  let head = null;
  for (let x = 30; x < 291; ++x) if (isBody(f[y * 320 + x])) head = { x, y };
  return head;
}

// Turns down and right again, each turn seen on the field; resolves to the row the worm then
// runs along.
async function stepDown(c) {
  const start = headOnRow(await frame(c), 100);
  if (!start) throw new Error('no worm on its start row');
  await c.press('ArrowDown');
  const until = Date.now() + 3000;
  let f;
  do {
    if (Date.now() > until) throw new Error('the worm did not turn down');
    await sleep(10);
    f = await frame(c);
  } while (!isBody(f[104 * 320 + start.x]) && !isBody(f[104 * 320 + start.x + 1]) && !isBody(f[104 * 320 + start.x + 2]) &&
           !isBody(f[104 * 320 + start.x + 3]) && !isBody(f[104 * 320 + start.x + 4]) && !isBody(f[104 * 320 + start.x + 5]));
  await c.press('ArrowRight');
  await sleep(300);
  f = await frame(c);
  for (let y = 104; y < 160; ++y) {
    const head = headOnRow(f, y);
    if (head && head.x > start.x + 8) return y;
  }
  throw new Error('the worm did not turn right again');
}

// Steers the worm, running right along row `row`, into the bonus picture; resolves to the
// turns it saw take effect.
async function eatBonus(c, row) {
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
      await c.press('Arrow' + want);
      heading = want;
      turnedAt = { ...head };
    }
  }
  throw new Error('the worm did not reach the picture');
}

async function main() {
  if (!fs.existsSync(path.join(webDir, 'vaskaro.js'))) {
    console.log(`FAIL: no page in ${webDir}`);
    process.exit(1);
  }
  if (!kBrowsers[browserName]) {
    console.log(`FAIL: no browser named ${browserName}`);
    process.exit(1);
  }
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
  const menu = headlessDumps('menu', kFreshTable, '')[0];

  const { server, url } = await serve(path.resolve(webDir));
  const c = await browser.launch({ width: 1200, height: 800 });
  try {
    await c.viewport(1200, 800);
    const page = `${url}?time=${kTime}`;
    await c.open(page);
    await idle(c, 'the menu');
    check('the loading line in the panel', (await c.eval("document.getElementById('lines').textContent")) === 'Loading hiscrores...\n');
    check('the canvas shows the menu as the headless host draws it', (await canvasMismatches(c, menu)) === 0);
    const layout = await c.eval('Module.vaskaroLayout');
    check('the picture is 4:3 with whole-number scales first', layout.w * 3 === layout.h * 4 || Math.abs(layout.w * 3 - layout.h * 4) < 4,
      JSON.stringify(layout));

    await c.press('Enter');
    await c.waitFor('(Module._vaskaro_web_status() & 1) === 0', 5000, 'the game to start');
    await sleep(400);
    await c.press('p');
    await c.waitFor('(Module._vaskaro_web_status() & 1) === 1', 3000, 'the pause');
    const paused = await frame(c);
    await sleep(400);
    check('the pause holds the field still', paused.equals(await frame(c)));
    await c.press(' ');
    await c.waitFor('(Module._vaskaro_web_status() & 1) === 0', 3000, 'the game to go on');
    const row = await stepDown(c);
    check('turns down and back right took effect on the field', row > 100, String(row));
    await eatBonus(c, row);
    await c.press('Escape');
    await idle(c, 'the name entry');
    for (const k of ['V', 'ä', 'i', 'n', 'ö']) await c.press(k);
    await c.press('Enter');
    await idle(c, 'the menu after the game');
    // Quitting from the menu ends the program the safe way: the table is saved.
    await c.press('Escape');
    await c.waitFor("!document.getElementById('ended').hidden", 10000, 'the end of the program');
    await c.waitFor('!Module.vaskaroSaving()', 5000, 'the save to IndexedDB');
    const lines = await c.eval("document.getElementById('lines').textContent");
    check('the farewell lines in UTF-8', lines.startsWith('Antakaa palautetta tästä pelistä osoitteeseen:\n'), JSON.stringify(lines));
    check('the program ended with status 0', (await c.eval('Module.vaskaroExit')) === 0);
    const saved = await scoreFile(c);
    // One picture was eaten; the next one can land under the head and go at once too.
    const score = Number(saved.toString('latin1').split('\r\n')[0]);
    check('the saved table holds the score and the name in code page 437',
      (score === 1 || score === 2) && saved.equals(playedTable(score)), shown(saved));

    // The link's recording of the session: the desktop build plays it back to the same end.
    check('the page offers the replay', (await c.eval("document.getElementById('download').hidden")) === false);
    const name = await c.eval("document.getElementById('download').download");
    check('the replay is named by the date and time', /^vaskaro-\d{4}-\d\d-\d\d_\d{6}\.replay$/.test(name), name);
    const recording = await downloaded(c);
    check('the replay starts at the page\'s time of day', recording.toString('latin1').includes(`\nstart ${kTime}\n`));
    check('the replay names the page\'s PC preset, 486dx2-66 unless chosen', / pc=486dx2-66\n/.test(recording.toString('latin1')));
    const replayFile = path.join(scratch, 'page.replay');
    fs.writeFileSync(replayFile, recording);
    const played = spawnSync(path.join(nativeGame, 'vaskaro-replay'), [replayFile, '--check', '--data', nativeGame],
      { encoding: 'utf8', timeout: 60000 });
    check('the desktop build plays the replay back exactly', played.status === 0 && /replay matched/.test(played.stderr),
      `status ${played.status}: ${played.stdout}${played.stderr}`);

    // "Start again" loads the page anew; the table comes from IndexedDB.
    const loaded = c.nextLoad();
    await c.eval("document.getElementById('restart').click()");
    await loaded;
    await idle(c, 'the menu after starting again');
    await c.press('ArrowDown');
    await c.press('Enter');
    await sleep(100);
    await idle(c, 'the TOP 10 view');
    const top10 = headlessDumps('top10', saved, 'wait 300\nkey Down\nwait 300\nkey Enter\n').pop();
    const top10Bad = await canvasMismatches(c, top10);
    check('after starting again the TOP 10 view shows the entry', top10Bad === 0, `${top10Bad} pixels differ`);

    // "Clear the TOP 10": the running program ends the safe way and starts again with
    // /top10; its question is answered with the panel's button.
    const again = c.nextLoad();
    await c.eval("document.getElementById('reset').click()");
    await again;
    await c.waitFor("!document.getElementById('answer').hidden", 10000, 'the question in the panel');
    check('the reset question in the panel', (await c.eval("document.getElementById('lines').textContent")) ===
      'Oletko aivan varma, että haluat nollata TOP 10-listan ? (K/E)\n');
    await c.eval("document.querySelector('#answer button[data-key=K]').click()");
    await c.waitFor("!document.getElementById('ended').hidden", 10000, 'the end of the reset');
    await c.waitFor('!Module.vaskaroSaving()', 5000, 'the save to IndexedDB');
    const cleared = await scoreFile(c);
    check('the table is reset', cleared.equals(kFreshTable), shown(cleared));
    await c.open(page);
    await idle(c, 'the menu after the reset');
    check('the reset table comes back from IndexedDB',
      (await scoreFile(c)).equals(kFreshTable));

    // The PC preset chosen in the panel: the program starts again on it, the browser keeps the
    // choice, and the session's recording names it and plays back on the desktop.
    const onSlowPc = c.nextLoad();
    await c.eval(`(() => {
      const choice = document.getElementById('pc');
      choice.value = '386sx-16';
      choice.dispatchEvent(new Event('change'));
    })()`);
    await onSlowPc;
    await idle(c, 'the menu on the 386SX');
    check('the chosen PC is kept in the browser', (await c.eval("document.getElementById('pc').value")) === '386sx-16');
    await c.press('Escape');
    await c.waitFor("!document.getElementById('ended').hidden", 10000, 'the end on the 386SX');
    const slow = await downloaded(c);
    check('the session names the chosen PC in its machine line', / pc=386sx-16\n/.test(slow.toString('latin1')));
    fs.writeFileSync(path.join(scratch, 'slow.replay'), slow);
    const slowPlayed = spawnSync(path.join(nativeGame, 'vaskaro-replay'), [path.join(scratch, 'slow.replay'), '--check', '--data', nativeGame],
      { encoding: 'utf8', timeout: 60000 });
    check('the desktop build plays the 386SX session back exactly', slowPlayed.status === 0,
      `status ${slowPlayed.status}: ${slowPlayed.stdout}${slowPlayed.stderr}`);
    check('no errors in the page', c.errors.length === 0, c.errors.join('\n'));
  } catch (e) {
    check('the page test ran through', false, e.stack);
    console.log(await c.eval("document.getElementById('lines').textContent").catch(() => ''));
  } finally {
    await c.close();
    server.close();
  }
  console.log(failures === 0 ? `web page in ${browserName}: all checks passed` : `web page in ${browserName}: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log(`FAIL: ${e.stack}`);
  process.exit(1);
});
