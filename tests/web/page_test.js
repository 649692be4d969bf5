// The page in a real headless Chromium or Firefox with a keyboard: the menu as the headless
// host draws it at the same time of day, a game played with keys (a turn, the pause, a picture
// eaten, Esc), a name with "ä" and "ö" in the TOP 10, stored in the browser as soon as it is
// entered, the table there after a start again, the program's end, with the session's recording
// from the page's link played back exactly by the desktop build, and the TOP 10 reset.
'use strict';
const {
  kTime, check, run, frame, sleep, serve, table, kFreshTable, shown, storedTable, waitForStored, idle, consoleText,
  linkBytes, startAgain, quitFromMenu, headlessDumps, replayMismatch, canvasMismatches, top10ViewMismatches, stepDown,
  eatBonus,
} = require('./pages.js');

// After a game's score and the name "Väinö" (CP437 0x84 and 0x94).
const playedTable = (score) => table([score, ...Array(9).fill(0)], ['V\x84in\x94', ...Array(9).fill('Nivalux')]);

run('web page', async (t) => {
  const menu = headlessDumps(t, 'menu', kFreshTable, '')[0];
  const { server, url } = await serve(t.webDir);
  const c = await t.browser.launch({ width: 1200, height: 800 });
  const steer = (d) => c.press('Arrow' + d);
  try {
    await c.viewport(1200, 800);
    const page = `${url}?time=${kTime}`;
    await c.open(page);
    await idle(c, 'the menu');
    check('the loading line in the panel', (await consoleText(c)) === 'Loading hiscrores...\n');
    check('the canvas shows the menu as the headless host draws it', (await canvasMismatches(c, menu)) === 0);
    const box = await c.eval("[document.getElementById('screen').getBoundingClientRect()].map((r) => [r.width, r.height])[0]");
    check('the picture is 4:3', Math.abs(box[0] * 3 - box[1] * 4) <= 4 && box[0] > 600, JSON.stringify(box));
    check('no touch controls for a mouse and a keyboard',
      (await c.eval("getComputedStyle(document.getElementById('actions')).display")) === 'none');
    const controlsWhen = (v) => c.eval(`(() => {
      const s = document.getElementById('set-controls');
      s.value = '${v}';
      s.dispatchEvent(new Event('change'));
      return getComputedStyle(document.getElementById('actions')).display;
    })()`);
    check('the touch controls when asked for, and gone again', (await controlsWhen('on')) !== 'none' && (await controlsWhen('auto')) === 'none');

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
    const row = await stepDown(c, steer);
    check('turns down and back right took effect on the field', row > 100, String(row));
    await eatBonus(c, row, steer);
    await c.press('Escape');
    await idle(c, 'the name entry');
    for (const k of ['V', 'ä', 'i', 'n', 'ö']) await c.press(k);
    await c.press('Enter');
    // The entry is stored in the browser as soon as it is entered, by the program's own save.
    // One picture was eaten; the next one can land under the head and go at once too.
    const saved = await waitForStored(c, (b) => b.equals(playedTable(1)) || b.equals(playedTable(2)),
      'the score and the name in code page 437');
    check('the entry is stored as soon as it is entered, in code page 437', true, shown(saved));
    await idle(c, 'the menu after the game');
    // Quitting from the menu ends the program the safe way: the table is saved.
    await quitFromMenu(c);
    const lines = await consoleText(c);
    check('the farewell lines in UTF-8', lines.startsWith('Antakaa palautetta tästä pelistä osoitteeseen:\n'), JSON.stringify(lines));
    check('the program ended with status 0', (await c.eval('Module.vaskaroExit')) === 0);
    check('the table stored at the end is the same', saved.equals(await storedTable(c)), shown(await storedTable(c)));

    // The link's recording of the session: the desktop build plays it back to the same end.
    check('the page offers the replay', (await c.eval("document.getElementById('download').hidden")) === false);
    const name = await c.eval("document.getElementById('download').download");
    check('the replay is named by the date and time', /^vaskaro-\d{4}-\d\d-\d\d_\d{6}\.replay$/.test(name), name);
    const recording = await linkBytes(c, 'download');
    check('the replay starts at the page\'s time of day', recording.toString('latin1').includes(`\nstart ${kTime}\n`));
    check('the replay names the page\'s PC preset, 486dx2-66 unless chosen', / pc=486dx2-66\n/.test(recording.toString('latin1')));
    const mismatch = replayMismatch(t, recording, 'page.replay');
    check('the desktop build plays the replay back exactly', mismatch === null, mismatch);

    // "Start again" loads the page anew; the table comes from IndexedDB.
    await startAgain(c);
    const top10Bad = await top10ViewMismatches(t, c, saved);
    check('after starting again the TOP 10 view shows the entry', top10Bad === 0, `${top10Bad} pixels differ`);

    // "Clear the TOP 10": the running program ends the safe way and starts again with
    // /top10; its question is answered with the panel's button.
    const again = c.nextLoad();
    await c.eval("document.getElementById('reset').click()");
    await again;
    await c.waitFor("!document.getElementById('answer').hidden", 10000, 'the question in the panel');
    check('the reset question in the panel', (await consoleText(c)) ===
      'Oletko aivan varma, että haluat nollata TOP 10-listan ? (K/E)\n');
    await c.eval("document.querySelector('#answer button[data-key=K]').click()");
    await c.waitFor("!document.getElementById('ended').hidden", 10000, 'the end of the reset');
    const cleared = await storedTable(c);
    check('the table is reset', cleared && cleared.equals(kFreshTable), shown(cleared));
    await c.open(page);
    await idle(c, 'the menu after the reset');
    check('the reset table comes back from IndexedDB',
      (await c.eval("Array.from(Module.FS.readFile('/game/vaskaro.dat')).join()")) === Array.from(kFreshTable).join());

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
    await quitFromMenu(c);
    const slow = await linkBytes(c, 'download');
    check('the session names the chosen PC in its machine line', / pc=386sx-16\n/.test(slow.toString('latin1')));
    const slowMismatch = replayMismatch(t, slow, 'slow.replay');
    check('the desktop build plays the 386SX session back exactly', slowMismatch === null, slowMismatch);
    check('no errors in the page', c.errors.length === 0, c.errors.join('\n'));
  } catch (e) {
    check('the page test ran through', false, e.stack);
    console.log(await consoleText(c).catch(() => ''));
  } finally {
    await c.close();
    server.close();
  }
});
