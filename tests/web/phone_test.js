// The page on a phone, in Chromium with touch at 390 x 844 and 844 x 390: the touch controls
// are there, beside or below the picture and never over it, large enough for a thumb; a whole
// game is played by touch, from the menu with swipes and a tap to a name typed into the text
// field with the phone's keyboard ("Väinö"), the name stored in code page 437 and the session's
// recording played back exactly by the desktop build; the arrows pad steers, a thumb sliding
// round it turning again; the controls change sides for the left hand.
'use strict';
const {
  kTime, check, run, inBrowser, frame, sleep, serve, kOpenTable, storeTable, waitForStored, shown,
  idle, playing, linkBytes, replayMismatch, isBody, headOnRow, stepDown,
} = require('./pages.js');

const kPortrait = { width: 390, height: 844 };
const kLandscape = { width: 844, height: 390 };
const kThumbPx = 44;  // the least size of a control

async function asPhone(c, size) {
  await c.call('Emulation.setDeviceMetricsOverride', { ...size, deviceScaleFactor: 3, mobile: true });
  await c.call('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
}

// A finger on the page: down at `from`, through `path`, up at the end.
async function touch(c, points) {
  await c.call('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [points[0]] });
  for (const p of points.slice(1)) {
    await c.call('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [p] });
    await sleep(8);
  }
  await c.call('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}
const rect = (c, selector) => c.eval(`(() => {
  const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
})()`);
const centre = (r) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });
const kSteps = { Up: [0, -1], Down: [0, 1], Left: [-1, 0], Right: [1, 0] };
// A swipe across the picture's middle, 60 CSS pixels the given way.
async function swipe(c, direction) {
  const m = centre(await rect(c, '#screen'));
  const [dx, dy] = kSteps[direction];
  await touch(c, [0, 10, 20, 30, 40, 50, 60].map((d) => ({ x: m.x + dx * d, y: m.y + dy * d })));
}
const tap = async (c, selector) => {
  const m = centre(await rect(c, selector));
  await touch(c, [m]);
};

// Every control beside or below the picture, on the screen, large enough for a thumb.
async function layout(c, what) {
  const picture = await rect(c, '#screen');
  const controls = await c.eval(`Array.from(document.querySelectorAll('#pad, #actions button, #name')).map((e) => {
    const r = e.getBoundingClientRect();
    return { id: e.id || e.textContent.trim() || e.getAttribute('aria-label'), x: r.left, y: r.top, w: r.width, h: r.height };
  })`);
  const view = await c.eval('({ w: innerWidth, h: innerHeight })');
  const over = controls.filter((r) => r.x < picture.x + picture.w && picture.x < r.x + r.w && r.y < picture.y + picture.h && picture.y < r.y + r.h);
  const off = controls.filter((r) => r.x < 0 || r.y < 0 || r.x + r.w > view.w || r.y + r.h > view.h);
  const small = controls.filter((r) => r.w < kThumbPx || r.h < kThumbPx);
  const fills = what.startsWith('portrait') ? picture.w >= view.w - 2 : picture.h >= view.h - 2;
  check(`${what}: the picture is 4:3 and fills the ${what.startsWith('portrait') ? 'width' : 'height'}`,
    Math.abs(picture.w * 3 - picture.h * 4) <= 4 && fills, JSON.stringify({ picture, view }));
  check(`${what}: ${controls.length} controls, none over the picture`, controls.length === 7 && over.length === 0, JSON.stringify(over));
  check(`${what}: every control on the screen, none smaller than a thumb`, off.length === 0 && small.length === 0,
    JSON.stringify([...off, ...small]));
  return { picture, controls };
}

// The fullscreen button: the play area covers the screen, the browser's way or the page's
// own; a second press ends it.
async function fullscreen(c, what, expected) {
  await tap(c, '#screen-size');
  await sleep(300);
  const how = await c.eval(`document.fullscreenElement === document.getElementById('game') ? "the browser's"
    : document.documentElement.classList.contains('css-fullscreen') ? "the page's own" : 'none'`);
  const game = await rect(c, '#game');
  const view = await c.eval('({ w: innerWidth, h: innerHeight })');
  check(`${what}: fullscreen, ${how}, the play area over the whole screen`, expected(how) && game.w >= view.w - 1 && game.h >= view.h - 1,
    JSON.stringify({ how, game, view }));
  await tap(c, '#screen-size');
  await sleep(300);
  check(`${what}: fullscreen ended`, await c.eval("!document.fullscreenElement && !document.documentElement.classList.contains('css-fullscreen')"));
}

// The first turn the field shows after `act`: the way the head went from the row it ran along.
async function turnSeen(c, act) {
  const start = headOnRow(await frame(c), 100);
  if (!start) throw new Error('no worm on its start row');
  await act();
  const until = Date.now() + 3000;
  while (Date.now() < until) {
    const f = await frame(c);
    for (let d = 0; d <= 40; ++d) {
      if (isBody(f[96 * 320 + start.x + d])) return 'Up';
      if (isBody(f[104 * 320 + start.x + d])) return 'Down';
    }
    await sleep(20);
  }
  return null;
}

run('web phone', async (t) => {
  const { server, url } = await serve(t.webDir);
  const page = `${url}?time=${kTime}`;
  try {
    await inBrowser(t, { what: 'a game by touch in portrait', width: kPortrait.width, height: kPortrait.height }, async (c) => {
      await asPhone(c, kPortrait);
      await c.beforeScripts(`window.persistAsked = 0;
        const persist = navigator.storage.persist.bind(navigator.storage);
        navigator.storage.persist = () => { window.persistAsked++; return persist(); };`);
      await c.open(page);
      await idle(c, 'the menu');
      await storeTable(c, kOpenTable);
      await c.open(page);
      await idle(c, 'the menu');
      check('portrait: the touch controls are on by themselves', await c.eval("document.documentElement.classList.contains('touch')"));
      await fullscreen(c, 'portrait', (r) => r === 'the browser\'s');
      const { picture } = await layout(c, 'portrait');
      const pad = await rect(c, '#pad');
      check('portrait: the picture on top, the controls below', pad.y >= picture.y + picture.h && picture.y < 60, JSON.stringify({ picture, pad }));

      // The menu: a swipe down chooses TOP 10, one up the game again, a tap starts it.
      await swipe(c, 'Down');
      await swipe(c, 'Up');
      await tap(c, '#screen');
      await playing(c, 'the game');
      const until = Date.now() + 5000;
      while (!headOnRow(await frame(c), 100) && Date.now() < until) await sleep(20);
      const row = await stepDown(c, (d) => swipe(c, d));
      check('portrait: swipes turn the worm down and back right', row > 100, String(row));
      await tap(c, '#actions [data-key=Escape]');
      await idle(c, 'the name entry');
      await tap(c, '#name');
      await c.waitFor("document.activeElement === document.getElementById('name')", 3000, 'the name field');
      await c.call('Input.insertText', { text: 'Väinö' });
      await c.call('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
      await c.call('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
      const stored = await waitForStored(c, (b) => b.includes(Buffer.from('\r\nV\x84in\x94\r\n', 'latin1')), 'the name in code page 437');
      check('the name typed with the phone\'s keyboard is stored in code page 437', true, shown(stored));
      check('the name field is empty and closed after Enter',
        await c.eval("document.getElementById('name').value === '' && document.activeElement !== document.getElementById('name')"));
      await idle(c, 'the menu after the game');
      await tap(c, '#actions [data-key=Escape]');
      await c.waitFor("!document.getElementById('ended').hidden", 10000, 'the end of the program');
      const mismatch = replayMismatch(t, await linkBytes(c, 'download'), 'phone.replay');
      check('the desktop build plays the phone\'s session back exactly', mismatch === null, mismatch);
      check('no errors in the page', c.errors.length === 0, c.errors.join('\n'));
      check('the browser was asked to keep the page\'s storage', (await c.eval('window.persistAsked')) === 1);
    });

    await inBrowser(t, { what: 'the arrows pad in landscape', width: kLandscape.width, height: kLandscape.height }, async (c) => {
      await asPhone(c, kLandscape);
      // A browser without the fullscreen API, as phones without it are.
      await c.beforeScripts("Object.defineProperty(Document.prototype, 'fullscreenEnabled', { get: () => false });");
      await c.open(page);
      await idle(c, 'the menu');
      await fullscreen(c, 'landscape', (r) => r === 'the page\'s own');
      const { picture } = await layout(c, 'landscape');
      const actions = await rect(c, '#actions');
      let pad = await rect(c, '#pad');
      check('landscape: the controls in the margins beside the picture, the pad on the right',
        actions.x + actions.w <= picture.x && pad.x >= picture.x + picture.w, JSON.stringify({ picture, actions, pad }));
      await tap(c, '#screen');
      await playing(c, 'the game');
      const until = Date.now() + 5000;
      while (!headOnRow(await frame(c), 100) && Date.now() < until) await sleep(20);
      // Down on the pad, the thumb sliding on to the right without lifting.
      const m = centre(pad);
      const r = pad.w / 3;
      const turned = await turnSeen(c, () => c.call('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: m.x, y: m.y + r }] }));
      check('the pad steers: down', turned === 'Down', String(turned));
      await sleep(150);
      const before = await frame(c);
      await c.call('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: m.x + r * 0.7, y: m.y + r * 0.7 }] });
      await c.call('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: m.x + r, y: m.y }] });
      await c.call('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await sleep(200);
      const after = await frame(c);
      let right = false;
      for (let i = 0; i < 64000; ++i) {
        if (before[i] === 0 && isBody(after[i]) && isBody(after[i - 1]) && isBody(after[i - 2])) right = true;
      }
      check('the pad steers: a thumb sliding on to the right turns right', right);
      await tap(c, '#actions [data-key=Escape]');
      await idle(c, 'the menu');

      // The left hand: the pad and the buttons change sides.
      await c.eval("(() => { const s = document.getElementById('set-hand'); s.value = 'left'; s.dispatchEvent(new Event('change')); return true; })()");
      pad = await rect(c, '#pad');
      const moved = await rect(c, '#actions');
      check('for the left hand the pad is on the left', pad.x + pad.w <= picture.x && moved.x >= picture.x + picture.w,
        JSON.stringify({ pad, moved }));
      await c.open(page);
      await idle(c, 'the menu');
      check('the hand setting is kept in the browser', (await c.eval("document.getElementById('set-hand').value")) === 'left');
      await layout(c, 'landscape for the left hand');
    });
  } finally {
    server.close();
  }
});
