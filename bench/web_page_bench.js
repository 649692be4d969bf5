// Timing of the page in a real headless Chromium (not a test): the worm's speed over five
// seconds of a game, the CPU of the browser's processes in the menu and while playing, and
// key press to the turn on the canvas.
// Usage: node bench/web_page_bench.js BUILD-WEB/web
'use strict';
const fs = require('fs');
const path = require('path');
const { serve, launch, fieldFrame: frame, sleep } = require('../tests/web/browser.js');

const webDir = path.resolve(process.argv[2] || 'build-web/web');
const kTick = 100;  // USER_HZ
const kReadBackMs = 50;  // the head moves 5 pixels between read-backs
const kTime = '13:14:15.16';

// CPU seconds of a process and all its descendants.
function cpuOfTree(root) {
  const stats = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
      stats.push({ pid: +pid, ppid: +f[1], ticks: +f[11] + +f[12] });
    } catch (e) { /* gone */ }
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const s of stats) if (!tree.has(s.pid) && tree.has(s.ppid)) { tree.add(s.pid); grew = true; }
  }
  return stats.filter((s) => tree.has(s.pid)).reduce((a, s) => a + s.ticks, 0) / kTick;
}

async function cpuPercent(pid, ms) {
  const c0 = cpuOfTree(pid);
  const t0 = Date.now();
  await sleep(ms);
  return (100 * (cpuOfTree(pid) - c0)) / ((Date.now() - t0) / 1000);
}

const isBody = (v) => v >= 89 && v <= 111;

// In the page: the time of a key press and of the first animation frame whose picture shows
// the head two cells up or down from the row it was on.
const kProbe = `window.probe = {
  arm(x, y, dir) {
    const p = Module._vaskaro_web_frame();
    const before = Module.HEAPU8.slice(p, p + 64000);
    return new Promise((resolve) => {
      setTimeout(() => resolve(null), 1000);  // a turn not seen
      let tKey = 0;
      const onKey = (e) => { tKey = performance.now(); window.removeEventListener('keydown', onKey, true); };
      window.addEventListener('keydown', onKey, true);
      const look = (t) => {
        const f = Module.HEAPU8.subarray(p, p + 64000);
        for (let dx = 0; dx <= 12; ++dx) {
          const cx = x + dx;  // the worm runs on a little before it turns
          const cy = dir === 'Up' ? y - 2 : y + 2;
          const i = cy * 320 + cx;
          if (tKey && before[i] === 0 && f[i] >= 89 && f[i] <= 111) return resolve(t - tKey);
        }
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
  },
};`;

async function main() {
  const watchdog = setTimeout(() => { console.error('the benchmark did not finish'); process.exit(1); }, 60000);
  const { server, url } = await serve(webDir);
  const c = await launch({ width: 1200, height: 800 });
  try {
    await c.viewport(1200, 800);
    // A fixed time of day: the same pictures in the same places at every run.
    await c.open(`${url}?time=${kTime}`);
    await c.waitFor('Module.calledRun && Module._vaskaro_web_status() === 7', 15000, 'the menu');
    await sleep(1000);
    console.log(`CPU in the menu: ${(await cpuPercent(c.pid, 5000)).toFixed(1)}% of one core (5 s)`);

    // A game with nothing else asking the page: the first 1.5 s of the straight run.
    await c.press('Enter');
    await c.waitFor('(Module._vaskaro_web_status() & 1) === 0', 5000, 'the game');
    console.log(`CPU while playing: ${(await cpuPercent(c.pid, 1500)).toFixed(1)}% of one core (1.5 s, the page alone)`);
    await c.press('Escape');
    await c.waitFor('Module._vaskaro_web_status() === 7', 5000, 'the menu again');

    // A game: right along the start row, then up; the head's path over five seconds.
    await c.eval(kProbe);
    await c.press('Enter');
    await c.waitFor('(Module._vaskaro_web_status() & 1) === 0', 5000, 'the game');
    await sleep(300);
    const cpuPlaying = cpuPercent(c.pid, 5000);
    let before = await frame(c);
    const t0 = await c.eval('performance.now()');
    let head = null;
    for (let x = 100; x < 291; ++x) if (isBody(before[100 * 320 + x])) head = { x, y: 100 };
    const start = { ...head };
    let heading = 'Right';
    let pathLength = 0;
    const probes = [];
    while (true) {
      // Each read-back takes the page's time; read much more often and a small machine starves
      // the page, which then drops time.
      await sleep(kReadBackMs);
      const now = await frame(c);
      const t = await c.eval('performance.now()');
      const cells = [];
      for (let i = 0; i < 64000; ++i) {
        if (!isBody(before[i]) && isBody(now[i])) {
          const p = { x: i % 320, y: Math.floor(i / 320) };
          if (Math.abs(p.x - head.x) + Math.abs(p.y - head.y) <= 10) cells.push(p);
        }
      }
      before = now;
      if (cells.length) {
        const key = { Right: (p) => p.x, Left: (p) => -p.x, Up: (p) => -p.y, Down: (p) => p.y }[heading];
        cells.sort((a, b) => key(b) - key(a));
        pathLength += Math.abs(cells[0].x - head.x) + Math.abs(cells[0].y - head.y);
        head = cells[0];
      }
      if (t - t0 >= 5000) {
        console.log(`worm speed: ${(pathLength / ((t - t0) / 1000)).toFixed(1)} pixels a second over ${((t - t0) / 1000).toFixed(2)} s`);
        break;
      }
      // A square round the field, each turn timed from the key to the picture.
      const turn = heading === 'Right' && head.x >= 260 ? 'Up' : heading === 'Up' && head.y <= 45 ? 'Left'
        : heading === 'Left' && head.x <= 45 ? 'Down' : heading === 'Down' && head.y >= 150 ? 'Right' : null;
      if (turn && (turn === 'Up' || turn === 'Down')) {
        // Not awaited here: the head is followed on while the page times the turn.
        probes.push(c.eval(`probe.arm(${head.x}, ${head.y}, '${turn}')`));
        await c.press('Arrow' + turn);
        heading = turn;
      } else if (turn) {
        await c.press('Arrow' + turn);
        heading = turn;
      }
    }
    console.log(`CPU while playing and read back every ${kReadBackMs} ms: ${(await cpuPlaying).toFixed(1)}% of one core (5 s)`);
    const latencies = (await Promise.all(probes)).filter((l) => l !== null);
    console.log(`key to visible turn: ${latencies.map((l) => l.toFixed(1) + ' ms').join(', ')}`);
    console.log(`start ${JSON.stringify(start)}, frames drawn ${await c.eval('Module.vaskaroFrames')}`);
  } finally {
    await c.close();
    server.close();
    clearTimeout(watchdog);
  }
}

main().catch((e) => { console.error(e.stack); process.exit(1); });
