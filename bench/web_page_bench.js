// Timing of the page in a real headless Chromium (not a test): the CPU of the browser's
// processes for an empty page that only asks for animation frames (the floor), in the menu and
// while playing; the worm's speed; and key press to the turn drawn on the canvas, over a
// zig-zag of many turns pressed at no particular moment of the game's frame.
// Usage: node bench/web_page_bench.js BUILD-WEB/web [SECONDS]
'use strict';
const fs = require('fs');
const path = require('path');
const { serve, launch, fieldFrame: frame, sleep } = require('../tests/web/browser.js');
const { table, storeTable } = require('../tests/web/pages.js');

const webDir = path.resolve(process.argv[2] || 'build-web/web');
const kPlaySeconds = Number(process.argv[3] || 8);  // three rows of the zig-zag at 100 pixels a second
const kTick = 100;  // USER_HZ
const kReadBackMs = 50;  // the head moves 5 pixels between read-backs
const kTime = '13:14:15.16';
const kZig = { along: 22, across: 14 };  // pixels of each leg of the zig-zag
const kRandomPhaseMs = 20;  // a key waits up to this long after the read-back: more than a frame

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

// In the page: the time of a key press, and of the animation frame that first shows the head
// one cell across from the way it was going (it may run on a few cells before it turns): when
// the callbacks of the frame that draws the canvas so run, or of the next frame after a draw
// outside them (the canvas goes to the screen with that frame).
const kProbe = `(() => {
  const raf = window.requestAnimationFrame.bind(window);
  let inFrame = false;  // the callbacks of an animation frame run
  window.requestAnimationFrame = (f) => raf((t) => {
    inFrame = true;
    try { f(t); } finally { inFrame = false; }
  });
  window.probe = {
    arm(x, y, heading, turn) {
      const context = Module.vaskaroScreen.context;
      const ahead = { Right: [1, 0], Left: [-1, 0], Up: [0, -1], Down: [0, 1] };
      const cells = [];
      for (let d = 0; d <= 12; ++d) {
        cells.push([x + ahead[heading][0] * d + ahead[turn][0], y + ahead[heading][1] * d + ahead[turn][1]]);
      }
      // One read of the cells' box: a read of the canvas can cost the page a while.
      const x0 = Math.min(...cells.map((c) => c[0])), y0 = Math.min(...cells.map((c) => c[1]));
      const w = Math.max(...cells.map((c) => c[0])) - x0 + 1, h = Math.max(...cells.map((c) => c[1])) - y0 + 1;
      const lit = () => {
        const p = context.getImageData(x0, y0, w, h).data;
        return cells.some(([cx, cy]) => {
          const i = ((cy - y0) * w + cx - x0) * 4;
          return p[i] + p[i + 1] + p[i + 2] > 0;
        });
      };
      if (lit()) return Promise.resolve(null);
      return new Promise((resolve) => {
        let tKey = 0;
        const onKey = () => { tKey = performance.now(); window.removeEventListener('keydown', onKey, true); };
        window.addEventListener('keydown', onKey, true);
        const draw = context.putImageData;
        const done = (v) => { context.putImageData = draw; resolve(v); };
        setTimeout(() => done(null), 1000);  // a turn not seen
        context.putImageData = function() {
          draw.apply(this, arguments);
          const t = performance.now();
          if (!tKey || !lit()) return;
          if (inFrame) done(t - tKey);
          else raf(() => done(performance.now() - tKey));
        };
      });
    },
  };
})();`;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

async function main() {
  const watchdog = setTimeout(() => { console.error('the benchmark did not finish'); process.exit(1); }, 60000 + 3000 * kPlaySeconds);
  const { server, url } = await serve(webDir);
  const c = await launch({ width: 1200, height: 800 });
  try {
    await c.viewport(1200, 800);
    // The floor: a page that asks for every animation frame and does nothing else.
    await c.open(`data:text/html,<body style="background:black"><script>const f = () => requestAnimationFrame(f); f();</script>`);
    await sleep(500);
    console.log(`CPU of an empty page asking for every animation frame: ${(await cpuPercent(c.pid, 3000)).toFixed(1)}% of one core (3 s)`);

    // A fixed time of day: the same pictures in the same places at every run. A table no
    // score enters: every game ends in the menu.
    await c.open(`${url}?time=${kTime}`);
    await c.waitFor('Module.calledRun && Module._vaskaro_web_status() === 7', 15000, 'the menu');
    await storeTable(c, table(Array(10).fill(32767), Array(10).fill('Max')));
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

    // A game: a zig-zag right along the start row and back left below it, each turn across
    // the row timed from the key to the canvas; the head's path measured on the way.
    await c.eval(kProbe);
    await c.press('Enter');
    await c.waitFor('(Module._vaskaro_web_status() & 1) === 0', 5000, 'the game');
    await sleep(300);
    const frames0 = await c.eval('Module.vaskaroFrames');
    const cpuPlaying = cpuPercent(c.pid, kPlaySeconds * 1000);
    let before = await frame(c);
    const t0 = await c.eval('performance.now()');
    let head = null;
    for (let x = 100; x < 291; ++x) if (isBody(before[100 * 320 + x])) head = { x, y: 100 };
    const start = { ...head };
    let heading = 'Right';
    let along = 'Right';       // the zig-zag's way along the field
    let across = 'Up';         // its next turn across
    let stepping = 0;          // at the end of the field: the length of a step down to a row of its own
    let legStart = { ...head };
    let pathLength = 0;
    const probes = [];
    let t = t0;
    while (t - t0 < kPlaySeconds * 1000) {
      // Each read-back takes the page's time; read much more often and a small machine starves
      // the page, which then drops time.
      await sleep(kReadBackMs);
      const now = await frame(c);
      t = await c.eval('performance.now()');
      if ((await c.eval('Module._vaskaro_web_status()')) & 1) throw new Error(`the game ended at ${JSON.stringify(head)} heading ${heading}`);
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
      const run = Math.abs(head.x - legStart.x) + Math.abs(head.y - legStart.y);
      let turn = null;
      if (heading === along) {
        const atEnd = along === 'Right' ? head.x >= 255 : head.x <= 65;
        if (atEnd) {
          turn = 'Down';
          // From the wave's top or its bottom: the next row's wave keeps 6 pixels off this one.
          stepping = (across === 'Down' ? 2 : 1) * kZig.across + 6;
        } else if (run >= kZig.along) {
          turn = across;
        }
      } else if (stepping && run >= stepping) {
        along = along === 'Right' ? 'Left' : 'Right';
        turn = along;
        stepping = 0;
        across = 'Up';
      } else if (!stepping && run >= kZig.across) {
        turn = along;
        across = across === 'Up' ? 'Down' : 'Up';
      }
      if (!turn) continue;
      // Not awaited here: the head is followed on while the page times the turn.
      probes.push(c.eval(`probe.arm(${head.x}, ${head.y}, '${heading}', '${turn}')`));
      await sleep(Math.random() * kRandomPhaseMs);  // at no particular moment of a frame
      await c.press('Arrow' + turn);
      heading = turn;
      legStart = { ...head };
    }
    console.log(`worm speed: ${(pathLength / ((t - t0) / 1000)).toFixed(1)} pixels a second over ${((t - t0) / 1000).toFixed(2)} s`);
    console.log(`CPU while playing and read back every ${kReadBackMs} ms: ${(await cpuPlaying).toFixed(1)}% of one core (${kPlaySeconds} s)`);
    const frames = (await c.eval('Module.vaskaroFrames')) - frames0;
    const latencies = (await Promise.all(probes)).filter((l) => l !== null).sort((a, b) => a - b);
    if (latencies.length) {
      console.log(`key to visible turn: median ${percentile(latencies, 0.5).toFixed(1)} ms, p90 ${percentile(latencies, 0.9).toFixed(1)} ms, ` +
        `worst ${latencies[latencies.length - 1].toFixed(1)} ms (${latencies.length} of ${probes.length} turns seen)`);
    } else {
      console.log(`key to visible turn: none of ${probes.length} turns seen`);
    }
    console.log(`start ${JSON.stringify(start)}, frames drawn ${frames} (${(frames / ((t - t0) / 1000)).toFixed(1)} a second)`);
  } finally {
    await c.close();
    server.close();
    clearTimeout(watchdog);
  }
}

main().catch((e) => { console.error(e.stack); process.exit(1); });
